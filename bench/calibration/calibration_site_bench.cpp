// Calibration end to end: the server and anchorsim over UDP on 127.0.0.1, anchorsim's four anchors
// off the poses they are placed with (--heading-error, --tilt-error, --position-error, seeded), and
// the tag either standing on six points for --dwell seconds each or walking for --walk seconds on
// its path. The server's solve is asked with that truth (the stands' time spans as anchorsim logs
// them, or the walked path rebuilt from the true positions the simulator puts into its reports,
// sampled every 100 ms), its poses are compared with the true ones anchorsim logs, and applied.
// Then the tag walks on and the filtered stream ("/ws/angles", at its best lag back) and the
// tracked one ("/ws/tracks", at lag 0) are measured against the simulator's truth, as the accuracy
// benchmark measures them. The reference is a run of the same seed and schedule whose anchors are
// given their true poses instead of the fitted ones (--reference true), or whose anchors stand
// exactly where they are placed, with no pose errors (--reference placed).
//
//   calibration_site_bench [--mode stands|walk] [--seeds 1,2,3] [--heading-error 10]
//       [--tilt-error 0] [--position-error 0.3] [--angle-noise 1] [--dwell 5] [--walk 60]
//       [--measure 30] [--fit heading,tilt,position] [--reference true|placed]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "server_process.hpp"
#include "simulated_site.hpp"
#include "stream_errors.hpp"
#include "true_track.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr double kPlanMetres = 6.0;
// The windows refill after the poses change; the first seconds after apply are not measured.
constexpr double kSettleMs = 3000;
// A point the tag stands on between two measured points: each measured stand is then a truth span
// of its own, more than 2 s from the next (closer spans of different points would be joined as a
// walk).
const char* const kRestPoint = "0.5,3";
const std::vector<std::string> kPoints = {"1.5,1.5", "4.5,1.5", "3,3", "1.5,4.5", "4.5,4.5", "3,5"};

struct options {
    std::string mode = "stands";
    std::vector<int> seeds = {1, 2, 3};
    double heading_error = 10, tilt_error = 0, position_error = 0.3;
    double angle_noise = 1;
    double dwell_s = 5, walk_s = 60, measure_s = 30;
    std::string fit = "heading,tilt,position";
    std::string reference = "true";
};

// What the anchors are given before the streams are measured.
enum class poses { placed_without_errors, true_ones, fitted };

double wall_ms() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

struct pose {
    double x = 0, y = 0, z = 0, heading = 0, tilt = 0;
};

// "Anchor 02F1A7910102 placed at ...; true pose x .. m, y .. m, z .. m, azimuthAngle .., tiltAngle
// ..", by MAC without colons.
std::map<std::string, pose> true_poses_in(const std::string& log) {
    static const std::regex line(
        R"(Anchor ([0-9A-F]{12}) placed at .*; true pose x ([-0-9.]+) m, y ([-0-9.]+) m, z ([-0-9.]+) m, azimuthAngle ([-0-9.]+), tiltAngle ([-0-9.]+))");
    std::map<std::string, pose> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        out[(*it)[1]] = {std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]),
                         std::stod((*it)[5]), std::stod((*it)[6])};
    }
    return out;
}

struct stand {
    double x, y, z;
    double from_ms, to_ms;
};

std::vector<stand> stands_in(const std::string& log) {
    static const std::regex line(
        R"(stood at \(([-0-9.]+), ([-0-9.]+), ([-0-9.]+)\) m from ([0-9]+) to ([0-9]+))");
    std::vector<stand> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        // The log's sinks may each write the line: one stand per start.
        if (!out.empty() && out.back().from_ms == std::stod(m[4])) continue;
        out.push_back(
            {std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])});
    }
    return out;
}

double heading_difference(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v[v.size() / 2];
}

struct outcome {
    bool solved = false;
    double heading = 0, tilt = 0, position = 0;  // worst anchor's errors after the fit
    double heading_before = 0, position_before = 0;
    std::size_t samples = 0;  // fewest bearings of an anchor
    double filtered_best = NAN, filtered_lag_ms = 0, tracked_zero = NAN;
};

// Every "/ws/angles" message of the run, with the simulator's truth the reports carry.
struct angles_recording {
    std::vector<accuracy::timed_position> positions;  // arrival time
    std::vector<accuracy::track_sample> true_x, true_y;
    double first_ms = NAN;

    void read(e2e::ws_client& client, double until_ms) {
        while (wall_ms() < until_ms) {
            const auto text = client.read_text(500ms);
            if (!text) continue;
            const double arrival = wall_ms();
            if (std::isnan(first_ms)) first_ms = arrival;
            for (const auto& p : json::parse(*text)) {
                if (p.value("beaconId", "") != "FACE00000001") continue;
                positions.push_back({arrival, p["x"].get<double>(), p["y"].get<double>()});
                const auto& debug = p["debug_calculate_coordinates"]["param_debug"];
                if (!debug.is_object()) continue;
                const auto& sent = debug["last_urc_dict"]["debug_parse_df_urc"];
                const double sent_ms = sent["timestamp_sent_utc_ms"].get<double>();
                true_x.push_back({sent_ms, sent["act_x"].get<double>()});
                true_y.push_back({sent_ms, sent["act_y"].get<double>()});
            }
        }
    }
};

std::vector<accuracy::track_sample> between(const std::vector<accuracy::track_sample>& samples,
                                            double from_ms, double to_ms) {
    std::vector<accuracy::track_sample> out;
    for (const auto& s : samples) {
        if (s.t_ms >= from_ms && s.t_ms <= to_ms) out.push_back(s);
    }
    return out;
}

json fit_list(const std::string& text) {
    json out = json::array();
    for (const char* value : {"heading", "tilt", "position"}) {
        if (text.find(value) != std::string::npos) out.push_back(value);
    }
    return out;
}

std::string with_colons(const std::string& mac) {
    std::string out;
    for (std::size_t i = 0; i < mac.size(); i += 2) out += (i ? ":" : "") + mac.substr(i, 2);
    return out;
}

outcome run(const options& o, int seed, poses given) {
    const bool with_errors = given != poses::placed_without_errors;
    e2e::server_process server;
    std::vector<std::string> args = {"--seed", std::to_string(seed), "--angle-noise",
                                     std::to_string(o.angle_noise)};
    if (with_errors) {
        for (const auto& [flag, value] : {std::pair{"--heading-error", o.heading_error},
                                          {"--tilt-error", o.tilt_error},
                                          {"--position-error", o.position_error}}) {
            args.push_back(flag);
            args.push_back(std::to_string(value));
        }
    }
    if (o.mode == "stands") {
        std::string list = kRestPoint;
        for (const auto& p : kPoints) list += ";" + p + ";" + kRestPoint;
        args.insert(args.end(), {"--stand", list, "--dwell", std::to_string(o.dwell_s)});
    }
    auto site = e2e::start_simulated_site(server, args);
    e2e::ws_client angles(server.port(), "/ws/angles");

    std::vector<accuracy::timed_position> tracked;
    std::atomic<bool> stop_tracks = false;
    std::thread tracks([&] {
        e2e::ws_client client(server.port(), "/ws/tracks");
        while (!stop_tracks) {
            const auto text = client.read_text(500ms);
            if (!text) continue;
            const double arrival = wall_ms();
            for (const auto& t : json::parse(*text)) {
                if (t.value("tag", "") != "FACE00000001") continue;
                tracked.push_back({arrival, t["x"].get<double>(), t["y"].get<double>()});
            }
        }
        client.close();
    });
    const auto finish_tracks = [&] {
        stop_tracks = true;
        tracks.join();
    };

    outcome result;
    try {
        angles_recording rec;
        rec.read(angles, wall_ms() + 1000);
        if (std::isnan(rec.first_ms)) throw std::runtime_error("no stream: " + server.output());
        const double listening_since = rec.first_ms;

        // The truth of the calibration: the stands, or the walk's first --walk seconds.
        json truth = json::array();
        if (o.mode == "stands") {
            std::vector<stand> usable;
            const double give_up = wall_ms() + 1000 * (o.dwell_s * 14 + 60);
            while (wall_ms() < give_up) {
                rec.read(angles, wall_ms() + 1000);
                const auto all = stands_in(site.simulator->file("anchorsim.log"));
                if (all.size() >= 2 * kPoints.size() + 1) {
                    for (const auto& s : all) {
                        const bool rest = std::fabs(s.x - 0.5) < 1e-6 && std::fabs(s.y - 3) < 1e-6;
                        if (!rest && s.from_ms > listening_since + 500) usable.push_back(s);
                    }
                    break;
                }
            }
            if (usable.size() < kPoints.size())
                throw std::runtime_error("the stream started after the first stand");
            for (const auto& s : usable) {
                // A report on its way when the tag moved on still names the point before.
                truth.push_back({{"time", s.from_ms + 300}, {"x", s.x}, {"y", s.y}, {"z", s.z}});
                truth.push_back({{"time", s.to_ms - 100}, {"x", s.x}, {"y", s.y}, {"z", s.z}});
            }
        } else {
            const double from = listening_since + 1000, to = from + 1000 * o.walk_s;
            rec.read(angles, to + 1000);
            const accuracy::true_axis ax(between(rec.true_x, from - 2000, to + 1000));
            const accuracy::true_axis ay(between(rec.true_y, from - 2000, to + 1000));
            for (double t = from; t <= to; t += 100) {
                truth.push_back({{"time", static_cast<std::int64_t>(t)},
                                 {"x", kPlanMetres * ax.at(t)},
                                 {"y", kPlanMetres * ay.at(t)},
                                 {"z", 0}});
            }
        }

        if (given == poses::true_ones) {
            for (const auto& [mac, t] : true_poses_in(site.simulator->file("anchorsim.log"))) {
                const json config = {{"x", t.x},
                                     {"y", t.y},
                                     {"z", t.z},
                                     {"azimuthAngle", t.heading},
                                     {"tiltAngle", t.tilt},
                                     {"angleMin", -90},
                                     {"angleMax", 90}};
                const auto answer = server.post_json(
                    "/api/anchor", json{{"mac", with_colons(mac)}, {"config", config}}.dump());
                if (answer.status != 200)
                    throw std::runtime_error("POST /api/anchor: " + answer.body);
            }
        }
        if (given == poses::fitted) {
            const auto solved = server.post_json(
                "/api/calibration/solve",
                json{{"tag", "FACE00000001"}, {"truth", truth}, {"fit", fit_list(o.fit)}}.dump());
            const json answer = solved.json();
            if (!answer.value("success", false)) throw std::runtime_error("solve: " + solved.body);
            const auto truths = true_poses_in(site.simulator->file("anchorsim.log"));
            result.samples = SIZE_MAX;
            for (const auto& a : answer["anchors"]) {
                std::string mac = a["mac"];
                std::erase(mac, ':');
                if (!truths.count(mac)) throw std::runtime_error("no true pose of " + mac);
                const pose& t = truths.at(mac);
                const json& after = a["after"];
                const json& before = a["before"];
                result.heading =
                    std::max(result.heading,
                             heading_difference(after["azimuthAngle"].get<double>(), t.heading));
                result.tilt =
                    std::max(result.tilt, std::fabs(after["tiltAngle"].get<double>() - t.tilt));
                result.position =
                    std::max(result.position, std::hypot(after["x"].get<double>() - t.x,
                                                         after["y"].get<double>() - t.y,
                                                         after["z"].get<double>() - t.z));
                result.heading_before =
                    std::max(result.heading_before,
                             heading_difference(before["azimuthAngle"].get<double>(), t.heading));
                result.position_before = std::max(
                    result.position_before,
                    std::hypot(before["x"].get<double>() - t.x, before["y"].get<double>() - t.y));
                result.samples =
                    std::min<std::size_t>(result.samples, a["samples"].get<std::size_t>());
            }
            const auto applied = server.post_json("/api/calibration/apply", "");
            if (!applied.json().value("success", false))
                throw std::runtime_error("apply: " + applied.body);
            result.solved = true;
        }

        // The streams after the calibration (or, for the reference, at the same time of the run).
        const double measure_from = wall_ms() + kSettleMs;
        const double measure_to = measure_from + 1000 * o.measure_s;
        rec.read(angles, measure_to + 500);
        finish_tracks();
        const accuracy::true_axis ax(between(rec.true_x, measure_from - 4000, measure_to + 500));
        const accuracy::true_axis ay(between(rec.true_y, measure_from - 4000, measure_to + 500));
        std::fprintf(stderr,
                     "measured %zu positions, %zu tracks, %zu true samples; truth rms about the "
                     "fitted lines x %.4f y %.4f\n",
                     rec.positions.size(), tracked.size(), rec.true_x.size(), ax.residual_rms(),
                     ay.residual_rms());
        const accuracy::truth_fn on_plan = [&](double t) {
            return std::pair{kPlanMetres * ax.at(t), kPlanMetres * ay.at(t)};
        };
        const auto measured = [&](const std::vector<accuracy::timed_position>& all) {
            std::vector<accuracy::timed_position> out;
            for (const auto& p : all) {
                if (p.t_ms >= measure_from && p.t_ms <= measure_to) out.push_back(p);
            }
            return out;
        };
        const auto filtered = measured(rec.positions);
        const auto best = accuracy::best_lag(filtered, on_plan, ax.first_ms(), ax.last_ms());
        result.filtered_best = best.at_lag.median;
        result.filtered_lag_ms = best.lag_ms;
        result.tracked_zero = accuracy::summarise(accuracy::errors_at(measured(tracked), on_plan, 0,
                                                                      ax.first_ms(), ax.last_ms()))
                                  .median;
    } catch (...) {
        if (tracks.joinable()) finish_tracks();
        throw;
    }
    angles.close();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Calibration end to end: pose errors found, applied, and the streams' errors"};
    options o;
    app.add_option("--mode", o.mode, "stands: six standing points; walk: the tag's walk")
        ->check(CLI::IsMember({"stands", "walk"}));
    app.add_option("--seeds", o.seeds, "seeds of anchorsim")->delimiter(',');
    app.add_option("--heading-error", o.heading_error);
    app.add_option("--tilt-error", o.tilt_error);
    app.add_option("--position-error", o.position_error);
    app.add_option("--angle-noise", o.angle_noise, "anchorsim's --angle-noise");
    app.add_option("--dwell", o.dwell_s, "seconds on each standing point");
    app.add_option("--walk", o.walk_s, "seconds of walk in the truth (--mode walk)");
    app.add_option("--measure", o.measure_s, "seconds of the streams measured after apply");
    app.add_option("--fit", o.fit, "the pose values fitted");
    app.add_option("--reference", o.reference,
                   "true: the anchors given their true poses; placed: no pose errors")
        ->check(CLI::IsMember({"true", "placed"}));
    CLI11_PARSE(app, argc, argv);
    std::printf(
        "mode %s, heading error %.1f deg, tilt error %.1f deg, position error %.2f m, angle noise "
        "%.1f deg, fit %s, streams measured %.0f s\n",
        o.mode.c_str(), o.heading_error, o.tilt_error, o.position_error, o.angle_noise,
        o.fit.c_str(), o.measure_s);
    std::vector<double> heading, tilt, position, filtered, tracked, filtered_ref, tracked_ref;
    try {
        for (const int seed : o.seeds) {
            const outcome exact = run(
                o, seed, o.reference == "true" ? poses::true_ones : poses::placed_without_errors);
            const outcome fitted = run(o, seed, poses::fitted);
            std::printf(
                "seed %d: worst anchor heading %.3f deg, tilt %.3f deg, position %.4f m (before: "
                "%.2f deg, %.3f m; fewest bearings %zu); filtered at best lag %.3f m (%.0f ms), "
                "tracked at lag 0 %.3f m; exact poses (%s): filtered %.3f m (%.0f ms), tracked "
                "%.3f m\n",
                seed, fitted.heading, fitted.tilt, fitted.position, fitted.heading_before,
                fitted.position_before, fitted.samples, fitted.filtered_best,
                fitted.filtered_lag_ms, fitted.tracked_zero, o.reference.c_str(),
                exact.filtered_best, exact.filtered_lag_ms, exact.tracked_zero);
            std::fflush(stdout);
            heading.push_back(fitted.heading);
            tilt.push_back(fitted.tilt);
            position.push_back(fitted.position);
            filtered.push_back(fitted.filtered_best);
            tracked.push_back(fitted.tracked_zero);
            filtered_ref.push_back(exact.filtered_best);
            tracked_ref.push_back(exact.tracked_zero);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "calibration_site_bench: %s\n", error.what());
        return 1;
    }
    const double f = median(filtered), fr = median(filtered_ref);
    const double t = median(tracked), tr = median(tracked_ref);
    std::printf(
        "median of %zu seeds: heading %.3f deg (goal 0.5), tilt %.3f deg (goal 1), position %.4f m "
        "(goal 0.05); filtered %.3f m vs exact %.3f m (%+.1f %%, goal within 10 %%), tracked %.3f "
        "m "
        "vs exact %.3f m (%+.1f %%)\n",
        o.seeds.size(), median(heading), median(tilt), median(position), f, fr, 100 * (f - fr) / fr,
        t, tr, 100 * (t - tr) / tr);
    return 0;
}
