// The building benchmark: a fresh server, the simulator's office (anchorsim --site, over UDP on
// 127.0.0.1) with its floors and anchors placed through the API as scripts/demo building places
// them, then every "/ws/positions" entry for a while, each compared with the simulator's truth
// ("sitelog.csv"): the share of positions on the right floor, away from the stairs and near them.
//
//   site_bench [seconds] [--site FILE] [--plan LEVEL=IMAGE] [--stairs-margin S] [--warm-up S]
//              [--min-share FRACTION]
//              [--angle-noise DEG] [--outliers FRACTION] [--dropouts FRACTION] [--seed N]
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <anchorsim/site.hpp>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "floor_share.hpp"
#include "server_process.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

bool succeeded(const e2e::http_response& answer) {
    if (answer.status != 200) return false;
    try {
        return answer.json().value("success", false);
    } catch (const json::exception&) {
        return false;
    }
}

e2e::http_response call(const e2e::server_process& server, const std::string& method,
                        const std::string& path, const json& body) {
    return server.send({method, path, body.dump(), {"Content-Type: application/json"}});
}

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plan image in the multipart form of the floor-plan uploads.
e2e::http_response upload(const e2e::server_process& server, const std::string& method,
                          const std::string& path, const std::filesystem::path& image) {
    const std::string boundary = "site-bench-plan-boundary";
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                             image.filename().string() + "\"\r\nContent-Type: image/png\r\n\r\n" +
                             file_text(image) + "\r\n--" + boundary + "--\r\n";
    return server.send(
        {method, path, body, {"Content-Type: multipart/form-data; boundary=" + boundary}});
}

// The site's floors with their plans (the ground floor's size must fit its image), then (once
// the simulator sends) a scan until every anchor is found, and every anchor on its floor.
void place_site(const e2e::server_process& server, const anchorsim::Site& site,
                const std::map<int, std::filesystem::path>& plans) {
    if (server.get("/api/floors").status != 200) {
        throw std::runtime_error("this server has no /api/floors: a building cannot be placed");
    }
    for (const auto& floor : site.floors) {
        const json record = {{"name", floor.name},
                             {"size_x", floor.size_x},
                             {"size_y", floor.size_y},
                             {"elevation", floor.elevation}};
        if (succeeded(call(server, "PUT", "/api/floors/" + std::to_string(floor.level), record))) {
            continue;
        }
        // The ground floor is the plan of the floor-plan endpoints.
        if (floor.level == 0) {
            if (plans.contains(0)) {
                const auto answer = upload(server, "PUT", "/api/floorplan", plans.at(0));
                if (answer.status != 200) throw std::runtime_error("plan 0: " + answer.body);
            }
            const auto answer = server.post_json(
                "/api/floorplan_size",
                json{{"floor_plan_size_x", floor.size_x}, {"floor_plan_size_y", floor.size_y}}
                    .dump());
            if (!succeeded(answer)) throw std::runtime_error("floor 0: " + answer.body);
            continue;
        }
        json created = record;
        created["level"] = floor.level;
        const auto answer = call(server, "POST", "/api/floors", created);
        if (!succeeded(answer)) {
            throw std::runtime_error("floor " + std::to_string(floor.level) + ": " + answer.body);
        }
        if (plans.contains(floor.level)) {
            const auto uploaded =
                upload(server, "POST", "/api/floors/" + std::to_string(floor.level) + "/plan",
                       plans.at(floor.level));
            if (!succeeded(uploaded)) throw std::runtime_error("plan: " + uploaded.body);
            call(server, "PUT", "/api/floors/" + std::to_string(floor.level), record);
        }
    }
    std::set<std::string> found;
    std::string last_scan;
    for (int scan = 0; scan < 3 && found.size() < site.anchors.size(); ++scan) {
        const auto answer = server.get("/api/rescan");
        last_scan = answer.body;
        if (answer.status != 200) continue;
        found.clear();
        const json listed = answer.json();
        for (const auto& a : listed["anchors"]) {
            std::string mac = a.value("mac", "");
            std::erase(mac, ':');
            for (const auto& wanted : site.anchors) {
                if (strcasecmp(wanted.id.c_str(), mac.c_str()) == 0) found.insert(wanted.id);
            }
        }
    }
    if (found.size() < site.anchors.size()) {
        throw std::runtime_error("the scans found only " + std::to_string(found.size()) + " of " +
                                 std::to_string(site.anchors.size()) +
                                 " anchors; the last answered " + last_scan);
    }
    for (const auto& a : site.anchors) {
        const json config = {{"x", a.x},
                             {"y", a.y},
                             {"z", a.z},
                             {"azimuthAngle", a.azimuth},
                             {"tiltAngle", a.tilt},
                             {"angleMin", -90},
                             {"angleMax", 90},
                             {"floor", a.floor}};
        const auto answer =
            server.post_json("/api/anchor", json{{"mac", a.mac}, {"config", config}}.dump());
        if (!succeeded(answer)) throw std::runtime_error("anchor " + a.mac + ": " + answer.body);
    }
}

struct recording {
    std::vector<site_bench::streamed_position> positions;
    std::size_t without_floor = 0;
    std::size_t messages = 0;
    std::set<std::string> tags;
};

recording record(const e2e::server_process& server, double seconds, double warm_up_s) {
    recording out;
    e2e::ws_client client(server.port(), "/ws/positions");
    const auto start = std::chrono::steady_clock::now();
    const auto warm = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(warm_up_s));
    const auto end = warm + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < end) {
        const auto text = client.read_text(1s);
        if (!text || std::chrono::steady_clock::now() < warm) continue;
        ++out.messages;
        for (const auto& p : json::parse(*text)) {
            if (!p.contains("floor")) {
                ++out.without_floor;
                continue;
            }
            out.positions.push_back({p["tag"].get<std::string>(), p["time"].get<std::int64_t>(),
                                     p["floor"].get<int>(), p["x"].get<double>(),
                                     p["y"].get<double>()});
            out.tags.insert(p["tag"].get<std::string>());
        }
    }
    client.close();
    return out;
}

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Share of positions on the right floor in the simulator's office.", "site_bench");
    double seconds = 60;
    std::string site_file = AOA_SOURCE_DIR "/anchorsim/sites/office.json";
    double margin_s = 5;
    double warm_up_s = 5;
    double min_share = 0;
    std::vector<std::string> simulator_options;
    std::string noise, outliers, dropouts, seed;
    std::vector<std::string> plan_options;
    app.add_option("--plan", plan_options,
                   "LEVEL=IMAGE: a floor's plan (default: the office's plans for the office)");
    app.add_option("seconds", seconds, "how long to record after the warm-up (default 60)");
    app.add_option("--site", site_file, "the site file (default: the office)");
    app.add_option("--stairs-margin", margin_s,
                   "seconds around a time on the stairs that count as near them (default 5)");
    app.add_option("--warm-up", warm_up_s, "seconds left out at the start (default 5)");
    app.add_option("--min-share", min_share, "exit 1 when the share away from the stairs is lower");
    app.add_option("--angle-noise", noise);
    app.add_option("--outliers", outliers);
    app.add_option("--dropouts", dropouts);
    app.add_option("--seed", seed);
    CLI11_PARSE(app, argc, argv);
    for (const auto& [flag, value] : {std::pair{"--angle-noise", noise},
                                      {"--outliers", outliers},
                                      {"--dropouts", dropouts},
                                      {"--seed", seed}}) {
        if (!value.empty()) simulator_options.insert(simulator_options.end(), {flag, value});
    }

    std::map<int, std::filesystem::path> plans;
    if (plan_options.empty() && app.count("--site") == 0) {
        plans = {{0, AOA_SOURCE_DIR "/floor_plans/office_floor_0.png"},
                 {1, AOA_SOURCE_DIR "/floor_plans/office_floor_1.png"}};
    }
    for (const std::string& option : plan_options) {
        const auto equals = option.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "site_bench: --plan LEVEL=IMAGE, not %s\n", option.c_str());
            return 2;
        }
        plans[std::stoi(option.substr(0, equals))] = option.substr(equals + 1);
    }

    try {
        const anchorsim::Site site = anchorsim::load_site(site_file);
        e2e::server_process server;
        const int udp_port = e2e::free_udp_port();
        if (!succeeded(
                server.post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump()))) {
            throw std::runtime_error("POST /api/udp failed");
        }
        std::vector<std::string> args = {"UDP",    std::to_string(udp_port),
                                         "--host", "127.0.0.1",
                                         "--site", std::filesystem::absolute(site_file).string()};
        args.insert(args.end(), simulator_options.begin(), simulator_options.end());
        const auto sim_folder = server.folder() / "anchorsim";
        anchorsim_e2e::AnchorsimProcess simulator(sim_folder, args);
        place_site(server, site, plans);
        const recording got = record(server, seconds, warm_up_s);
        simulator.interrupt();
        simulator.wait_for_exit();
        const auto truth = site_bench::read_site_log(simulator.lines("sitelog.csv"));
        const auto share =
            site_bench::measure(got.positions, truth, static_cast<std::int64_t>(margin_s * 1000));

        std::printf("site %s: %zu floors, %zu anchors, %zu tags; %.0f s after a %.0f s warm-up\n",
                    site_file.c_str(), site.floors.size(), site.anchors.size(), site.tags.size(),
                    seconds, warm_up_s);
        std::printf(
            "%zu messages, %zu positions of %zu tags (%zu without a floor, %zu without "
            "truth at their time)\n",
            got.messages, got.positions.size(), got.tags.size(), got.without_floor, share.untimed);
        const auto percent = [](std::size_t part, std::size_t whole) {
            return whole == 0 ? NAN
                              : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
        };
        std::printf("right floor, away from the stairs (> %.1f s): %zu of %zu = %.2f %%\n",
                    margin_s, share.away_right, share.away, percent(share.away_right, share.away));
        std::printf("right floor, near the stairs:                 %zu of %zu = %.2f %%\n",
                    share.near_right, share.near, percent(share.near_right, share.near));
        std::printf("horizontal error away from the stairs, median at lag 0: %.2f m\n",
                    median(share.away_errors));
        const double away_share = share.away == 0 ? 0 : percent(share.away_right, share.away) / 100;
        return got.without_floor > 0 || away_share < min_share ? 1 : 0;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "site_bench: %s\n", failure.what());
        return 1;
    }
}
