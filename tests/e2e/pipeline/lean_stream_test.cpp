// The lean position stream "/ws/positions" end to end: the real server and anchorsim's UDP
// reports. Its client alone switches direction finding on; its records hold only the lean keys;
// a tag that stopped moving is not sent again; another site cannot open it.
#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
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

constexpr auto kGenerous = 30s;

std::vector<std::string> upgrade_headers(const std::string& origin) {
    return {"Origin: " + origin, "Connection: Upgrade", "Upgrade: websocket",
            "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
}

TEST(LeanStream, AnotherSiteCannotOpenIt) {
    e2e::server_process server;
    for (const char* origin : {"http://evil.example", "null"}) {
        const auto answer = server.get("/ws/positions", upgrade_headers(origin));
        EXPECT_EQ(answer.status, 403) << origin << ": " << answer.body;
    }
    // The same refusal as the browser stream's.
    EXPECT_EQ(server.get("/ws/angles", upgrade_headers("http://evil.example")).status, 403);
    EXPECT_TRUE(server.answers());
}

// The server on the UDP link with the simulator's four anchors found and placed.
class LeanStreamWithAnchors : public testing::Test {
  protected:
    void SetUp() override {
        if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
        simulator = e2e::start_simulated_site(server).simulator;
    }

    e2e::server_process server;
    std::unique_ptr<anchorsim_e2e::AnchorsimProcess> simulator;
};

TEST_F(LeanStreamWithAnchors, SendsTheLeanKeysAndOnlyTagsThatMoved) {
    // The only stream client: it alone has to switch direction finding on.
    e2e::ws_client positions(server.port(), "/ws/positions");
    std::optional<std::array<double, 3>> last_position;
    std::optional<std::size_t> named_anchors;  // the list last sent
    for (int message = 0; message < 20; ++message) {
        const auto text = positions.read_text(kGenerous);
        ASSERT_TRUE(text) << "no positions streamed; server output:\n" << server.output();
        const auto records = nlohmann::ordered_json::parse(*text);
        ASSERT_EQ(records.size(), 1u) << *text;
        const auto& record = records[0];
        std::vector<std::string> keys;
        for (const auto& item : record.items()) keys.push_back(item.key());
        // The anchor list comes first and whenever it changes.
        if (record.contains("anchor_ids")) {
            EXPECT_EQ(keys, (std::vector<std::string>{"tag", "x", "y", "z", "time", "anchors",
                                                      "anchor_ids", "floor"}));
            named_anchors = record["anchor_ids"].size();
        } else {
            EXPECT_EQ(keys,
                      (std::vector<std::string>{"tag", "x", "y", "z", "time", "anchors", "floor"}));
        }
        ASSERT_TRUE(named_anchors) << "the first message names no anchors: " << *text;
        EXPECT_EQ(record["tag"], "FACE00000001");
        // The anchors that hear the tag: the first positions may come before all four have.
        EXPECT_GE(record["anchors"], 2);
        EXPECT_LE(record["anchors"], 4);
        EXPECT_EQ(*named_anchors, record["anchors"].get<std::size_t>());
        EXPECT_EQ(record["floor"], 0);
        // A wall-clock millisecond time of this century.
        EXPECT_GT(record["time"].get<std::int64_t>(), 1'600'000'000'000);
        EXPECT_LT(record["time"].get<std::int64_t>(), 4'000'000'000'000);
        // The simulated tag moves all the time, so every message brings a new position (to the
        // millimetre; one coordinate alone may repeat).
        const std::array<double, 3> position = {
            record["x"].get<double>(), record["y"].get<double>(), record["z"].get<double>()};
        EXPECT_NE(std::optional(position), last_position) << *text;
        last_position = position;
    }

    // The tag stops being reported: its smoothed position stays as it is.
    simulator->interrupt();
    ASSERT_TRUE(simulator->wait_for_exit());
    // "/ws/angles" sends the same smoothed positions at every tick; once three in a row agree the
    // coordinate buffer has settled and "/ws/positions" has sent its last change.
    e2e::ws_client angles(server.port(), "/ws/angles");
    std::vector<std::string> recent;
    while (recent.size() < 3 || !std::all_of(recent.end() - 3, recent.end(),
                                             [&](const auto& t) { return t == recent.back(); })) {
        const auto text = angles.read_text(kGenerous);
        ASSERT_TRUE(text) << "no positions on /ws/angles";
        recent.push_back(*text);
    }
    while (positions.read_text(1ms)) {
    }
    // Ten more ticks of the other stream, about a second: the settled tag is not sent again.
    for (int tick = 0; tick < 10; ++tick) ASSERT_TRUE(angles.read_text(kGenerous));
    EXPECT_FALSE(positions.read_text(1ms));
    EXPECT_FALSE(positions.ended());
    positions.close();
    angles.close();
}

TEST_F(LeanStreamWithAnchors, ABrowserStreamLeavingDoesNotStopTheLeanStream) {
    e2e::ws_client positions(server.port(), "/ws/positions");
    ASSERT_TRUE(positions.read_text(kGenerous)) << server.output();
    {
        e2e::ws_client angles(server.port(), "/ws/angles");
        ASSERT_TRUE(angles.read_text(kGenerous));
        angles.close();
        // The close is answered once the server has let the client go.
        while (!angles.ended()) angles.read_frame(kGenerous);
    }
    // Direction finding stays on for the remaining client: the moving tag keeps coming.
    for (int message = 0; message < 5; ++message) {
        ASSERT_TRUE(positions.read_text(kGenerous)) << "the lean stream stopped with the other";
    }
    positions.close();
}

}  // namespace
