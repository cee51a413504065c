// Calibration across the processes: anchorsim's anchors stand off the poses they are placed with,
// its tag stands at known points; the server's solve finds the true poses from the bearings it
// kept, apply saves them as POST "/api/anchor" does, and undo puts the placed ones back.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "server_process.hpp"
#include "simulated_site.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

struct stand {
    double x, y, z;
    std::int64_t from_ms, to_ms;
};

std::vector<stand> stands_in(const std::string& log) {
    static const std::regex line(
        R"(stood at \(([-0-9.]+), ([-0-9.]+), ([-0-9.]+)\) m from ([0-9]+) to ([0-9]+))");
    std::vector<stand> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        const auto& m = *it;
        out.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stoll(m[4]),
                       std::stoll(m[5])});
    }
    return out;
}

struct true_pose {
    double x, y, heading;
};

// "Anchor 02F1A7910102 placed at ...; true pose x 0.123 m, y -0.211 m, z 0.000 m, azimuthAngle
// 52.345, tiltAngle 0.000", by MAC without colons.
std::map<std::string, true_pose> true_poses_in(const std::string& log) {
    static const std::regex line(
        R"(Anchor ([0-9A-F]{12}) placed at .*; true pose x ([-0-9.]+) m, y ([-0-9.]+) m, z [-0-9.]+ m, azimuthAngle ([-0-9.]+))");
    std::map<std::string, true_pose> out;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it) {
        out[(*it)[1]] = {std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])};
    }
    return out;
}

std::string without_colons(std::string mac) {
    std::erase(mac, ':');
    return mac;
}

double heading_difference(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

std::map<std::string, double> configured_headings(const e2e::server_process& server) {
    std::map<std::string, double> out;
    const json listed = server.get("/api/anchors").json();
    for (const auto& a : listed["anchors"]) {
        out[a["mac"].get<std::string>()] = a["config"]["azimuthAngle"].get<double>();
    }
    return out;
}

TEST(CalibrationEndToEnd, SolveFindsTheTruePosesApplySavesThemUndoPutsThePlacedOnesBack) {
    e2e::server_process server;
    const std::string points = "1.5,1.5;4.5,1.5;3,3;1.5,4.5;4.5,4.5;3,5";
    auto site = e2e::start_simulated_site(
        server, {"--heading-error", "8", "--position-error", "0.2", "--seed", "11", "--angle-noise",
                 "1", "--stand", points + ";" + points + ";" + points, "--dwell", "2"});
    // Direction finding runs while a stream has a client.
    e2e::ws_client angles(server.port(), "/ws/angles");
    ASSERT_TRUE(angles.read_text(30s)) << server.output();
    const auto listening_since = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();

    // Five stands wholly inside the time the server took reports, every other one: the tag jumps
    // from one point to the next, and samples closer than 2 s would be joined as a walk.
    std::vector<stand> usable;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            usable.clear();
            bool take = true;
            for (const auto& s : stands_in(site.simulator->file("anchorsim.log"))) {
                if (s.from_ms <= listening_since + 500) continue;
                if (take) usable.push_back(s);
                take = !take;
            }
            return usable.size() >= 5;
        },
        120s))
        << site.simulator->file("anchorsim.log");
    json truth = json::array();
    for (const auto& s : usable) {
        // A report on its way when the tag moved on still names the point before.
        truth.push_back({{"time", s.from_ms + 300}, {"x", s.x}, {"y", s.y}, {"z", s.z}});
        truth.push_back({{"time", s.to_ms - 100}, {"x", s.x}, {"y", s.y}, {"z", s.z}});
    }

    const auto nobody = server.post_json(
        "/api/calibration/solve",
        json{{"tag", "FACE00000001"}, {"truth", {{{"time", 1000}, {"x", 1}, {"y", 1}}}}}.dump());
    EXPECT_FALSE(nobody.json().value("success", true)) << nobody.body;
    EXPECT_NE(nobody.json().value("message", "").find("No anchor heard"), std::string::npos);

    const json kept = server.get("/api/calibration").json();
    EXPECT_EQ(kept["window_s"], 600);
    EXPECT_GE(kept["tags"], 1);
    EXPECT_GE(kept["bearings"], 200);
    EXPECT_EQ(kept["dropped"], 0);

    const auto before = configured_headings(server);
    const auto solved = server.post_json(
        "/api/calibration/solve",
        json{{"tag", "FACE00000001"}, {"truth", truth}, {"fit", {"heading", "position"}}}.dump());
    ASSERT_EQ(solved.status, 200);
    const json answer = solved.json();
    ASSERT_TRUE(answer.value("success", false)) << solved.body;
    const auto truths = true_poses_in(site.simulator->file("anchorsim.log"));
    ASSERT_EQ(answer["anchors"].size(), 4u) << solved.body;
    for (const auto& a : answer["anchors"]) {
        const std::string mac = a["mac"];
        SCOPED_TRACE(mac);
        ASSERT_TRUE(truths.count(without_colons(mac)));
        const true_pose& t = truths.at(without_colons(mac));
        EXPECT_LT(heading_difference(a["after"]["azimuthAngle"], t.heading), 1.0);
        EXPECT_NEAR(a["after"]["x"].get<double>(), t.x, 0.1);
        EXPECT_NEAR(a["after"]["y"].get<double>(), t.y, 0.1);
        EXPECT_LT(a["rms_deg_after"].get<double>(), a["rms_deg_before"].get<double>());
        EXPECT_GE(a["samples"].get<int>(), 50);
    }
    // The solve changed nothing.
    EXPECT_EQ(configured_headings(server), before);

    const auto applied = server.post_json("/api/calibration/apply", "");
    ASSERT_TRUE(applied.json().value("success", false)) << applied.body;
    const auto after = configured_headings(server);
    for (const auto& a : answer["anchors"]) {
        const std::string mac = a["mac"];
        ASSERT_TRUE(after.count(mac)) << mac << " not in /api/anchors";
        EXPECT_DOUBLE_EQ(after.at(mac), a["after"]["azimuthAngle"].get<double>());
    }
    // Saved as POST "/api/anchor" saves: the file holds the new heading.
    std::ifstream file(server.folder() / "anchor_config.txt");
    const std::string saved((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find(answer["anchors"][0]["after"]["azimuthAngle"].dump()), std::string::npos);

    const auto undone = server.post_json("/api/calibration/undo", "");
    ASSERT_TRUE(undone.json().value("success", false)) << undone.body;
    EXPECT_EQ(configured_headings(server), before);
    const auto again = server.post_json("/api/calibration/undo", "");
    EXPECT_FALSE(again.json().value("success", true)) << again.body;
}

}  // namespace
