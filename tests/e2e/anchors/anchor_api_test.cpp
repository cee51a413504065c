// "/api/rescan", "/api/anchor", "/api/anchors", "/api/clear" and the start-up reload against the
// real server and fake anchors on socat pairs.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "anchor_server.hpp"

namespace anchor_e2e {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

ordered_json pose(double x) {
    return {{"x", x},         {"y", 2},          {"z", "1.5"},     {"azimuthAngle", 45},
            {"tiltAngle", 0}, {"angleMin", -60}, {"angleMax", 60}, {"note", "kept"}};
}

ordered_json anchors_of(e2e::server_process& server) {
    const auto answer = server.get("/api/anchors");
    EXPECT_EQ(answer.status, 200);
    return json_of(answer);
}

struct bad_body {
    const char* body;
    const char* message;
};

TEST(AnchorApi, RefusesBadBodiesAndConfiguresNothingBeforeAScan) {
    anchor_server fixture({});
    auto& server = fixture.server();
    const bad_body cases[] = {
        {"not json", "Request body is not JSON"},
        {"[1, 2]", "Request body is not a JSON object"},
        {R"({"config": {}})", "Missing \"mac\""},
        {R"({"mac": 12, "config": {}})", "\"mac\" must be a text"},
        {R"({"mac": "02:F1:A7:0A:0B:01"})", "Missing \"config\""},
        {R"({"mac": "02:F1:A7:0A:0B:01", "config": [1]})", "\"config\" must be an object or null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto answer = server.post_json("/api/anchor", c.body);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(json_of(answer), (ordered_json{{"success", false}, {"message", c.message}}));
    }
    const auto early =
        server.post_json("/api/anchor", R"({"mac": "02:F1:A7:0A:0B:01", "config": {}})");
    EXPECT_EQ(early.status, 422);
    EXPECT_EQ(json_of(early),
              (ordered_json{{"success", false}, {"message", "Need to detect Anchors first"}}));
    EXPECT_FALSE(std::filesystem::exists(server.folder() / "anchor_config.txt"));
    EXPECT_EQ(anchors_of(server),
              (ordered_json{{"success", true}, {"anchors", ordered_json::array()}}));
    const auto scan = json_of(server.get("/api/rescan"));
    EXPECT_EQ(scan, (ordered_json{{"anchors", ordered_json::array()},
                                  {"success", false},
                                  {"message", "No anchor found: no serial port to probe"}}));
}

TEST(AnchorApi, ScanConfigureListAndClear) {
    anchor_server fixture({"02F1A70A0B01", "02F1A70A0B02", "02F1A70A0B03"});
    fixture.device(2).set_behaviour(anchor_test::answer::error);
    auto& server = fixture.server();

    const auto scan = json_of(server.get("/api/rescan"));
    EXPECT_EQ(scan,
              (ordered_json{
                  {"anchors",
                   {{{"com", fixture.port(0)}, {"config", nullptr}, {"mac", "02:F1:A7:0A:0B:01"}},
                    {{"com", fixture.port(1)}, {"config", nullptr}, {"mac", "02:F1:A7:0A:0B:02"}}}},
                  {"success", true}}));

    // No anchor has this MAC: still success, and the file is written.
    auto answer = server.post_json(
        "/api/anchor", ordered_json{{"mac", "02:F1:A7:0A:0B:09"}, {"config", pose(9)}}.dump());
    EXPECT_EQ(json_of(answer), (ordered_json{{"success", true}}));
    EXPECT_EQ(fixture.saved_anchors(),
              (ordered_json{{fixture.port(0), "02:F1:A7:0A:0B:01", nullptr},
                            {fixture.port(1), "02:F1:A7:0A:0B:02", nullptr}}));
    // Another case is another MAC.
    answer = server.post_json(
        "/api/anchor", ordered_json{{"mac", "02:f1:a7:0a:0b:01"}, {"config", pose(1)}}.dump());
    EXPECT_EQ(json_of(answer), (ordered_json{{"success", true}}));
    EXPECT_TRUE(fixture.saved_anchors()[0][2].is_null());

    answer = server.post_json(
        "/api/anchor", ordered_json{{"mac", "02:F1:A7:0A:0B:02"}, {"config", pose(2)}}.dump());
    EXPECT_EQ(json_of(answer), (ordered_json{{"success", true}}));
    const auto saved = fixture.saved_anchors();
    EXPECT_EQ(saved[1][2].dump(), pose(2).dump());  // as received, key order included

    // The list asks the devices afresh.
    fixture.device(0).set_mac("02F1A70A0BAA");
    const auto listed = anchors_of(server);
    EXPECT_EQ(listed["success"], true);
    ASSERT_EQ(listed["anchors"].size(), 2u);
    EXPECT_EQ(listed["anchors"][0]["mac"], "02:F1:A7:0A:0B:AA");
    EXPECT_EQ(listed["anchors"][1]["config"].dump(), pose(2).dump());
    fixture.device(1).set_behaviour(anchor_test::answer::silent);
    EXPECT_EQ(anchors_of(server)["anchors"][1]["mac"], "00:00:00:00:00:00");

    EXPECT_EQ(json_of(server.get("/api/clear")), (ordered_json{{"success", true}}));
    EXPECT_FALSE(std::filesystem::exists(server.folder() / "anchor_config.txt"));
    EXPECT_TRUE(anchors_of(server)["anchors"].empty());
    EXPECT_EQ(server
                  .post_json("/api/anchor",
                             ordered_json{{"mac", "02:F1:A7:0A:0B:02"}, {"config", pose(2)}}.dump())
                  .status,
              422);
    // The cleared ports are free again for the next scan.
    fixture.device(1).set_behaviour(anchor_test::answer::ok);
    EXPECT_EQ(json_of(server.get("/api/rescan"))["anchors"].size(), 2u);
}

TEST(AnchorApi, ARestartRestoresTheSavedAnchorsWithTheConfigurationOfTheirPorts) {
    anchor_server fixture({"02F1A70A0B01", "02F1A70A0B02"});
    auto& server = fixture.server();
    ASSERT_EQ(json_of(server.get("/api/rescan"))["success"], true);
    for (int i : {1, 2}) {
        const std::string mac = "02:F1:A7:0A:0B:0" + std::to_string(i);
        ASSERT_EQ(
            server.post_json("/api/anchor", ordered_json{{"mac", mac}, {"config", pose(i)}}.dump())
                .status,
            200);
    }
    // The devices change places while the server restarts.
    fixture.device(0).set_mac("02F1A70A0B02");
    fixture.device(1).set_mac("02F1A70A0B01");
    const auto starts = [&] { return server.starts(); };
    const int before = starts();
    ASSERT_GT(before, 0);
    ASSERT_EQ(server.get("/api/restart").status, 200);
    // The fresh start answers only once its reload is done.
    ASSERT_TRUE(e2e::wait_until([&] { return starts() > before && server.answers(); }, 30s))
        << server.log();

    const auto listed = anchors_of(server);
    ASSERT_EQ(listed["anchors"].size(), 2u) << listed.dump();
    EXPECT_EQ(listed["anchors"][0]["com"], fixture.port(0));
    EXPECT_EQ(listed["anchors"][0]["mac"], "02:F1:A7:0A:0B:02");
    EXPECT_EQ(listed["anchors"][0]["config"].dump(), pose(1).dump());
    EXPECT_EQ(listed["anchors"][1]["mac"], "02:F1:A7:0A:0B:01");
    EXPECT_EQ(listed["anchors"][1]["config"].dump(), pose(2).dump());
}

}  // namespace
}  // namespace anchor_e2e
