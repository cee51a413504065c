// The accuracy benchmark: the demo set-up (server, anchorsim over UDP on 127.0.0.1, the four
// simulated anchors on the 6 m plan) runs headless for a while; every "/ws/angles" message is
// compared with the simulator's true tag position, and the error is split into what the
// whole-degree azimuths and what the server's averaging windows cause. The tracker's stream
// "/ws/tracks" is recorded alongside and measured the same way.
//
//   accuracy_bench [seconds] [--max-median metres] [--angle-noise DEG] [--outliers FRACTION]
//                  [--dropouts FRACTION] [--speed M_PER_S] [--seed N] [--tracked-below-stream]
//   accuracy_bench --table [seconds] [--seeds 1,2,3] [--cases TEXT]
//
// --table runs the cases of the tracking table one after the other (each seed a run of its own)
// and prints, per case, the medians over the seeds of: the filtered stream's and the tracker's
// error at lag 0, the share of the tracker's errors inside its stated accuracy, the latency
// from a report to a "/ws/tracks" client, and the Cramer-Rao bound of one fix.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "buffer_model.hpp"
#include "report_model.hpp"
#include "server_process.hpp"
#include "stream_errors.hpp"
#include "true_track.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using accuracy::best_lag;
using accuracy::errors_at;
using accuracy::kPlanMetres;
using accuracy::lag_result;
using accuracy::summarise;
using accuracy::summary;
using accuracy::truth_fn;
using nlohmann::json;

// The first seconds of the stream come from buffers that are still filling.
constexpr double kWarmUpMs = 3000;
// The windows reach back about 1.6 s; a wall contact further away no longer shows.
constexpr double kNearWallMs = 2000;

double wall_ms() {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

struct streamed {
    double arrival_ms;
    double x, y;           // metres on the plan
    double accuracy = 0;   // "/ws/tracks": the stated 95 % radius
    double report_ms = 0;  // "/ws/tracks": the newest report in the track
};

struct recording {
    std::vector<streamed> positions;
    std::vector<streamed> tracked;                       // "/ws/tracks"
    std::vector<accuracy::track_sample> true_x, true_y;  // unit square, by send time
    std::size_t messages = 0;
};

void expect_ok(const e2e::http_response& answer, const std::string& what) {
    if (answer.status != 200) {
        throw std::runtime_error(what + " answered " + std::to_string(answer.status) + ": " +
                                 answer.body);
    }
}

// The demo's set-up on a fresh server, then every "/ws/angles" message for `seconds`.
recording record_demo(double seconds, const std::vector<std::string>& simulator_options) {
    e2e::server_process server;
    const int udp_port = e2e::free_udp_port();
    expect_ok(server.post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump()),
              "POST /api/udp");
    expect_ok(server.post_json("/api/floorplan_size",
                               json{{"floor_plan_size_x", 6}, {"floor_plan_size_y", 6}}.dump()),
              "POST /api/floorplan_size");
    // Its console goes to files in its folder, so that the benchmark's own output stays readable.
    std::vector<std::string> simulator_args = {"UDP", std::to_string(udp_port), "--host",
                                               "127.0.0.1"};
    simulator_args.insert(simulator_args.end(), simulator_options.begin(), simulator_options.end());
    anchorsim_e2e::AnchorsimProcess simulator(server.folder() / "anchorsim", simulator_args);
    const auto scan = server.get("/api/rescan");
    expect_ok(scan, "GET /api/rescan");
    if (scan.json()["anchors"].size() != accuracy::kDemoAnchors.size()) {
        throw std::runtime_error("the scan did not find the four anchors: " + scan.body);
    }
    for (const auto& a : accuracy::kDemoAnchors) {
        const json config = {{"x", a.unit_x * kPlanMetres},
                             {"y", a.unit_y * kPlanMetres},
                             {"z", 0},
                             {"azimuthAngle", a.azimuth_angle},
                             {"tiltAngle", 0},
                             {"angleMin", -90},
                             {"angleMax", 90}};
        expect_ok(server.post_json("/api/anchor", json{{"mac", a.mac}, {"config", config}}.dump()),
                  "POST /api/anchor");
    }

    recording out;
    e2e::ws_client client(server.port(), "/ws/angles");
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    std::thread tracks([&] {
        e2e::ws_client tracks_client(server.port(), "/ws/tracks");
        while (std::chrono::steady_clock::now() < end) {
            const auto text = tracks_client.read_text(1s);
            if (!text) continue;
            const double arrival = wall_ms();
            for (const auto& t : json::parse(*text)) {
                if (t.value("tag", "") != "FACE00000001") continue;
                out.tracked.push_back({arrival, t["x"].get<double>(), t["y"].get<double>(),
                                       t.value("accuracy", 0.0), t.value("report_time", 0.0)});
            }
        }
        tracks_client.close();
    });
    while (std::chrono::steady_clock::now() < end) {
        const auto text = client.read_text(1s);
        if (!text) continue;
        const double arrival = wall_ms();
        ++out.messages;
        for (const auto& p : json::parse(*text)) {
            if (p.value("beaconId", "") != "FACE00000001") continue;
            out.positions.push_back({arrival, p["x"].get<double>(), p["y"].get<double>()});
            const auto& debug = p["debug_calculate_coordinates"]["param_debug"];
            if (!debug.is_object()) continue;
            const auto& sent = debug["last_urc_dict"]["debug_parse_df_urc"];
            const double sent_ms = sent["timestamp_sent_utc_ms"].get<double>();
            out.true_x.push_back({sent_ms, sent["act_x"].get<double>()});
            out.true_y.push_back({sent_ms, sent["act_y"].get<double>()});
        }
    }
    tracks.join();
    client.close();
    return out;
}

void print_row(const char* what, const summary& s) {
    std::printf("| %-58s | %7.3f | %7.3f | %7.3f | %6zu |\n", what, s.median, s.p95, s.max,
                s.count);
}

// The radius of the circle about a 2D Gaussian's mean (covariance xx, xy, yy) that holds the share
// `q` of it: the probability in polar form, integrated over the angle, and the radius searched.
double radius_holding(double xx, double xy, double yy, double q) {
    const double mean = (xx + yy) / 2;
    const double half = std::sqrt((xx - yy) * (xx - yy) / 4 + xy * xy);
    const double s1 = std::sqrt(mean + half), s2 = std::sqrt(std::max(mean - half, 1e-18));
    const auto share = [&](double r) {
        constexpr int kSteps = 256;
        double total = 0;
        for (int i = 0; i < kSteps; ++i) {
            const double a = 2 * M_PI * (i + 0.5) / kSteps;
            const double g =
                std::cos(a) * std::cos(a) / (s1 * s1) + std::sin(a) * std::sin(a) / (s2 * s2);
            total += (1 - std::exp(-r * r * g / 2)) / g;
        }
        return total / kSteps / (s1 * s2);
    };
    double lo = 0, hi = 10 * s1;
    for (int i = 0; i < 50; ++i) {
        const double mid = (lo + hi) / 2;
        (share(mid) < q ? lo : hi) = mid;
    }
    return lo;
}

// The Cramer-Rao bound of one fix from the four anchors' azimuths at a true position (metres):
// its median radius and its RMS, for angles of `sigma_deg` rounded to whole degrees. The
// elevations fix the height only (the tag is at the anchors' height).
std::pair<double, double> one_fix_bound(double x, double y, double sigma_deg) {
    const double sigma = std::sqrt(sigma_deg * sigma_deg + 1.0 / 12) * M_PI / 180;
    double jxx = 0, jxy = 0, jyy = 0;
    for (const auto& a : accuracy::kDemoAnchors) {
        const double dx = x - a.unit_x * kPlanMetres, dy = y - a.unit_y * kPlanMetres;
        const double d2 = dx * dx + dy * dy;
        if (d2 < 1e-6) continue;
        // The azimuth's gradient: perpendicular to the line of sight, 1 / distance long.
        const double gx = -dy / d2, gy = dx / d2;
        jxx += gx * gx / (sigma * sigma);
        jxy += gx * gy / (sigma * sigma);
        jyy += gy * gy / (sigma * sigma);
    }
    const double det = jxx * jyy - jxy * jxy;
    const double pxx = jyy / det, pxy = -jxy / det, pyy = jxx / det;
    return {radius_holding(pxx, pxy, pyy, 0.5), std::sqrt(pxx + pyy)};
}

struct table_case {
    const char* name;
    std::vector<std::string> options;
    double noise_deg;
};

struct case_figures {
    summary stream, tracked;
    double inside = NAN;      // share of the tracker's errors inside its accuracy
    double latency_ms = NAN;  // median, report to "/ws/tracks" client
    double bound_median = NAN, bound_rms = NAN;
};

double median_of(std::vector<double> values) {
    values.erase(
        std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
        values.end());
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 2];
}

case_figures measure_case(double seconds, const table_case& c, int seed) {
    std::vector<std::string> options = c.options;
    options.push_back("--seed");
    options.push_back(std::to_string(seed));
    const recording rec = record_demo(seconds, options);
    if (rec.positions.empty() || rec.true_x.size() < 2)
        throw std::runtime_error("nothing streamed");
    const accuracy::true_axis axis_x(rec.true_x);
    const accuracy::true_axis axis_y(rec.true_y);
    const double first_ms = axis_x.first_ms(), last_ms = axis_x.last_ms();
    const truth_fn truth = [&](double t) {
        return std::pair{kPlanMetres * axis_x.at(t), kPlanMetres * axis_y.at(t)};
    };
    const double start = rec.positions.front().arrival_ms;
    std::vector<accuracy::timed_position> shown, tracked;
    std::vector<double> tracked_errors, latencies;
    std::size_t inside = 0;
    for (const auto& p : rec.positions) {
        if (p.arrival_ms - start >= kWarmUpMs) shown.push_back({p.arrival_ms, p.x, p.y});
    }
    for (const auto& p : rec.tracked) {
        if (p.arrival_ms - start < kWarmUpMs) continue;
        if (p.report_ms > 0) latencies.push_back(p.arrival_ms - p.report_ms);
        if (p.arrival_ms < first_ms || p.arrival_ms > last_ms) continue;
        const auto [x, y] = truth(p.arrival_ms);
        const double e = std::hypot(p.x - x, p.y - y);
        tracked_errors.push_back(e);
        if (e <= p.accuracy) ++inside;
    }
    case_figures f;
    f.stream = summarise(errors_at(shown, truth, 0, first_ms, last_ms));
    f.tracked = summarise(tracked_errors);
    if (!tracked_errors.empty()) f.inside = static_cast<double>(inside) / tracked_errors.size();
    f.latency_ms = median_of(latencies);
    std::vector<double> medians, rms;
    for (double t = first_ms; t <= last_ms; t += 50) {
        const auto [x, y] = truth(t);
        const auto [m, r] = one_fix_bound(x, y, c.noise_deg);
        medians.push_back(m);
        rms.push_back(r);
    }
    f.bound_median = median_of(medians);
    f.bound_rms = median_of(rms);
    return f;
}

int run_table(double seconds, const std::vector<int>& seeds, const std::string& only) {
    const std::vector<table_case> cases = {
        {"2 deg noise, 0.6 m/s", {"--angle-noise", "2"}, 2},
        {"2 deg, anchors at 40 reports/s", {"--angle-noise", "2", "--report-rate", "40"}, 2},
        {"5 deg noise, 0.6 m/s", {"--angle-noise", "5"}, 5},
        {"2 deg, 20 % outliers", {"--angle-noise", "2", "--outliers", "0.2"}, 2},
        {"2 deg, 20 % dropouts", {"--angle-noise", "2", "--dropouts", "0.2"}, 2},
        {"1.5 m/s, 2 deg", {"--angle-noise", "2", "--speed", "1.5"}, 2},
        {"standing, 2 deg", {"--angle-noise", "2", "--speed", "0"}, 2},
        {"standing, 5 deg", {"--angle-noise", "5", "--speed", "0"}, 5},
    };
    std::printf("%.0f s per run, seeds", seconds);
    for (int s : seeds) std::printf(" %d", s);
    std::printf("; each figure the median over the seeds; errors in metres at lag 0\n\n");
    std::printf(
        "| case | filtered median / p95 / max | tracked median / p95 / max | inside accuracy | "
        "latency to /ws/tracks (ms) | bound, one fix: median / RMS |\n"
        "|---|---|---|---|---|---|\n");
    for (const auto& c : cases) {
        if (!only.empty() && std::string_view(c.name).find(only) == std::string_view::npos)
            continue;
        std::vector<double> sm, sp, sx, tm, tp, tx, in, lat, bm, br;
        for (int seed : seeds) {
            const case_figures f = measure_case(seconds, c, seed);
            std::fprintf(stderr,
                         "%s, seed %d: filtered %.3f tracked %.3f/%.3f inside %.2f latency %.1f\n",
                         c.name, seed, f.stream.median, f.tracked.median, f.tracked.p95, f.inside,
                         f.latency_ms);
            sm.push_back(f.stream.median);
            sp.push_back(f.stream.p95);
            sx.push_back(f.stream.max);
            tm.push_back(f.tracked.median);
            tp.push_back(f.tracked.p95);
            tx.push_back(f.tracked.max);
            in.push_back(f.inside);
            lat.push_back(f.latency_ms);
            bm.push_back(f.bound_median);
            br.push_back(f.bound_rms);
        }
        std::printf(
            "| %s | %.3f / %.3f / %.3f | **%.3f** / %.3f / %.3f | %.0f %% | %.1f | %.3f / %.3f |\n",
            c.name, median_of(sm), median_of(sp), median_of(sx), median_of(tm), median_of(tp),
            median_of(tx), 100 * median_of(in), median_of(lat), median_of(bm), median_of(br));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Position error of the demo set-up against the simulator's true tag position"};
    double seconds = 60;
    double max_median = 0;
    std::vector<std::string> simulator_options;
    bool tracked_below_stream = false;
    bool table = false;
    std::vector<int> seeds = {1, 2, 3};
    app.add_flag("--table", table, "run the tracking table's cases (seconds each, every seed)");
    app.add_option("--seeds", seeds, "the seeds of --table")->delimiter(',');
    std::string only;
    app.add_option("--cases", only, "with --table, only the cases whose name holds this text");
    app.add_flag("--tracked-below-stream", tracked_below_stream,
                 "fail (exit 1) unless the tracker's median error at lag 0 is below the stream's");
    app.add_option("seconds", seconds, "how long to record the stream")->check(CLI::PositiveNumber);
    for (const char* option : {"--angle-noise", "--outliers", "--dropouts", "--speed", "--seed"}) {
        app.add_option_function<std::string>(
            option,
            [&simulator_options, option](const std::string& value) {
                simulator_options.push_back(option);
                simulator_options.push_back(value);
            },
            "passed on to anchorsim");
    }
    app.add_option("--max-median", max_median,
                   "fail (exit 1) when the median error at the best lag reaches this (metres)");
    CLI11_PARSE(app, argc, argv);

    if (table) {
        try {
            return run_table(seconds, seeds, only);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "accuracy_bench: %s\n", error.what());
            return 1;
        }
    }
    try {
        const recording rec = record_demo(seconds, simulator_options);
        if (rec.positions.empty() || rec.true_x.size() < 2) {
            std::fprintf(stderr, "no positions streamed (%zu messages)\n", rec.messages);
            return 1;
        }
        const accuracy::true_axis axis_x(rec.true_x);
        const accuracy::true_axis axis_y(rec.true_y);
        const double first_ms = axis_x.first_ms();
        const double last_ms = axis_x.last_ms();
        const truth_fn unit_truth = [&](double t) { return std::pair{axis_x.at(t), axis_y.at(t)}; };
        const truth_fn truth = [&](double t) {
            return std::pair{kPlanMetres * axis_x.at(t), kPlanMetres * axis_y.at(t)};
        };
        const truth_fn flipped_truth = [&](double t) {
            return std::pair{kPlanMetres * axis_x.at(t), kPlanMetres * (1 - axis_y.at(t))};
        };

        std::vector<accuracy::timed_position> shown;
        const double stream_start = rec.positions.front().arrival_ms;
        for (const auto& p : rec.positions) {
            if (p.arrival_ms - stream_start >= kWarmUpMs) shown.push_back({p.arrival_ms, p.x, p.y});
        }
        const double span_s = (rec.positions.back().arrival_ms - stream_start) / 1000;

        const summary at_zero = summarise(errors_at(shown, truth, 0, first_ms, last_ms));
        std::vector<accuracy::timed_position> tracked;
        for (const auto& p : rec.tracked) {
            if (p.arrival_ms - stream_start >= kWarmUpMs)
                tracked.push_back({p.arrival_ms, p.x, p.y});
        }
        const summary tracked_at_zero = summarise(errors_at(tracked, truth, 0, first_ms, last_ms));
        const lag_result tracked_best = best_lag(tracked, truth, first_ms, last_ms);
        const lag_result best = best_lag(shown, truth, first_ms, last_ms);
        const lag_result best_flipped = best_lag(shown, flipped_truth, first_ms, last_ms);

        // How far the tag moves in the lag: the error a perfect but late stream would have.
        std::vector<accuracy::timed_position> late_truth;
        for (const auto& p : shown) {
            const auto [x, y] = truth(p.t_ms - best.lag_ms);
            late_truth.push_back({p.t_ms, x, y});
        }
        // Near a wall contact the windows average positions from before and after the turn.
        std::vector<double> contacts = axis_x.wall_contacts();
        for (double t : axis_y.wall_contacts()) contacts.push_back(t);
        std::vector<accuracy::timed_position> away_from_walls;
        for (const auto& p : shown) {
            const double t = p.t_ms - best.lag_ms;
            const bool near = std::any_of(contacts.begin(), contacts.end(),
                                          [&](double c) { return std::abs(t - c) < kNearWallMs; });
            if (!near) away_from_walls.push_back(p);
        }
        const summary away =
            summarise(errors_at(away_from_walls, truth, best.lag_ms, first_ms, last_ms));
        const summary lag_alone = summarise(errors_at(late_truth, truth, 0, first_ms, last_ms));

        // One report's azimuths at the true path, every 10 ms of the recorded time.
        std::vector<double> exact_err, whole_err, server_err;
        for (double t = first_ms; t <= last_ms; t += 10) {
            const auto [ux, uy] = unit_truth(t);
            const auto error = [&](accuracy::azimuth_form form) {
                const auto p = accuracy::solve_single_report(ux, uy, form);
                return std::hypot(p[0] - kPlanMetres * ux, p[1] - kPlanMetres * uy);
            };
            exact_err.push_back(error(accuracy::azimuth_form::exact));
            whole_err.push_back(error(accuracy::azimuth_form::whole_degrees));
            server_err.push_back(error(accuracy::azimuth_form::server_degrees));
        }

        // The server's windows replayed offline on the true path, one report per anchor every
        // 50 ms as the simulator sends them.
        const auto replay = accuracy::replay_buffers(unit_truth, first_ms, last_ms, 50);
        std::vector<accuracy::timed_position> replay_shown;
        for (const auto& p : replay) {
            if (p.t_ms - first_ms >= kWarmUpMs) replay_shown.push_back(p);
        }
        const lag_result replay_best = best_lag(replay_shown, truth, first_ms, last_ms);

        std::printf(
            "recorded %.1f s of the stream: %zu messages, %zu positions (%zu after the "
            "first %.0f s), %zu true positions\n",
            span_s, rec.messages, rec.positions.size(), shown.size(), kWarmUpMs / 1000,
            rec.true_x.size());
        std::printf(
            "true path: straight lines fitted between wall contacts; rms of the reported "
            "two-decimal values about it: x %.4f, y %.4f (uniform rounding: 0.0029)\n",
            axis_x.residual_rms(), axis_y.residual_rms());
        std::printf("wall contacts of the tag in the recorded time: %zu\n", contacts.size());
        std::printf(
            "axes: best-lag median error against (6 act_x, 6 act_y) %.3f m at %.0f ms, "
            "against the y-flipped (6 act_x, 6 - 6 act_y) %.3f m at %.0f ms\n\n",
            best.at_lag.median, best.lag_ms, best_flipped.at_lag.median, best_flipped.lag_ms);
        std::printf("| %-58s | %7s | %7s | %7s | %6s |\n", "error (m)", "median", "p95", "max",
                    "n");
        std::printf("|%s|---------|---------|---------|--------|\n", std::string(60, '-').c_str());
        print_row("stream, lag 0", at_zero);
        char label[96];
        print_row("tracker (/ws/tracks), lag 0", tracked_at_zero);
        std::snprintf(label, sizeof label, "tracker, best lag %.0f ms", tracked_best.lag_ms);
        print_row(label, tracked_best.at_lag);
        std::snprintf(label, sizeof label, "stream, best lag %.0f ms", best.lag_ms);
        print_row(label, best.at_lag);
        std::snprintf(label, sizeof label, "stream, best lag, %.0f s or more from a wall contact",
                      kNearWallMs / 1000);
        print_row(label, away);
        std::snprintf(label, sizeof label, "lag alone: tag's movement in %.0f ms", best.lag_ms);
        print_row(label, lag_alone);
        print_row("one report, exact azimuths (geometry check)", summarise(exact_err));
        print_row("one report, whole-degree azimuths (simulator)", summarise(whole_err));
        print_row("one report, as buffered (corrected, truncated again)", summarise(server_err));
        std::snprintf(label, sizeof label, "offline replay of the buffers, best lag %.0f ms",
                      replay_best.lag_ms);
        print_row(label, replay_best.at_lag);
        std::printf(
            "\nwindows beyond one report's quantisation (median, best lag): measured "
            "%+.3f m, replay %+.3f m\n",
            best.at_lag.median - summarise(server_err).median,
            replay_best.at_lag.median - summarise(server_err).median);

        // One line for the table of runs (scripts collect it).
        std::printf(
            "\nrow: stream %.3f %.3f %.3f tracker %.3f %.3f %.3f single-report %.3f n %zu %zu\n",
            at_zero.median, at_zero.p95, at_zero.max, tracked_at_zero.median, tracked_at_zero.p95,
            tracked_at_zero.max, summarise(whole_err).median, at_zero.count, tracked_at_zero.count);

        if (tracked_below_stream && !(tracked_at_zero.median < at_zero.median)) {
            std::fprintf(stderr,
                         "the tracker's median error at lag 0, %.3f m, is not below the "
                         "stream's, %.3f m\n",
                         tracked_at_zero.median, at_zero.median);
            return 1;
        }
        if (max_median > 0 && !(best.at_lag.median < max_median)) {
            std::fprintf(stderr, "median error at the best lag %.3f m is not below %.3f m\n",
                         best.at_lag.median, max_median);
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "accuracy_bench: %s\n", error.what());
        return 1;
    }
}
