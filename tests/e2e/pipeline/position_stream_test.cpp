// The position stream end to end: a browser-like websocket client on "/ws/angles" of the real
// server, and the whole chain from anchorsim's UDP reports to streamed positions.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "server_process.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(PositionStream, ClientConnectsAndItsCloseIsAnswered) {
    e2e::server_process server;
    e2e::ws_client client(server.port(), "/ws/angles");
    client.send_text("ignored");
    client.close();
    std::optional<e2e::ws_frame> frame;
    // Nothing is buffered, so the only frame that comes is the close answer.
    do {
        frame = client.read_frame(20s);
    } while (frame && frame->opcode != 8);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, 8);
    EXPECT_TRUE(server.answers());
}

using anchorsim_e2e::kDemoPlanAnchors;
constexpr double kScale = 6.0;

TEST(PositionStream, PositionsFollowTheSimulatedTag) {
    if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
    e2e::server_process server;
    const int udp_port = e2e::free_udp_port();
    const auto link = server.post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump());
    ASSERT_EQ(link.status, 200) << link.body;
    ASSERT_TRUE(link.json().value("success", false)) << link.body;

    const std::filesystem::path sim_folder = server.folder() / "anchorsim";
    anchorsim_e2e::AnchorsimProcess simulator(
        sim_folder, {"UDP", std::to_string(udp_port), "--host", "127.0.0.1"});

    const auto scan = server.get("/api/rescan");
    ASSERT_EQ(scan.status, 200) << scan.body;
    ASSERT_TRUE(scan.json().value("success", false)) << scan.body;
    ASSERT_EQ(scan.json()["anchors"].size(), 4u) << scan.body;
    for (const auto& a : kDemoPlanAnchors) {
        const auto answer = server.post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    e2e::ws_client client(server.port(), "/ws/angles");
    // Errors between the streamed position and the tag's true position in the report it was last
    // updated from, over 50 messages (about 5 s).
    std::vector<double> errors;
    while (errors.size() < 50) {
        const auto text = client.read_text(30s);
        ASSERT_TRUE(text) << "no positions streamed; server output:\n" << server.output();
        const auto positions = json::parse(*text);
        ASSERT_EQ(positions.size(), 1u) << *text;
        const auto& p = positions[0];
        EXPECT_EQ(p["beaconId"], "FACE00000001");
        const auto& sent =
            p["debug_calculate_coordinates"]["param_debug"]["last_urc_dict"]["debug_parse_df_urc"];
        const double true_x = sent["act_x"].get<double>() * kScale;
        const double true_y = sent["act_y"].get<double>() * kScale;
        errors.push_back(std::hypot(p["x"].get<double>() - true_x, p["y"].get<double>() - true_y));
        EXPECT_NEAR(p["z"].get<double>(), 0, 0.5);
    }
    client.close();
    std::sort(errors.begin(), errors.end());
    RecordProperty("median_error_m", std::to_string(errors[errors.size() / 2]));
    RecordProperty("largest_error_m", std::to_string(errors.back()));
    // The tag moves at 0.6 m/s; medians over 32 reports (about 1.6 s of one anchor's reports) and
    // means over 8 medians lag it by about 0.8 s, and whole-degree azimuths add about 0.1 m at
    // 6 m. Measured: median error 0.50 m, largest 0.65 m; the bounds leave room for bounces.
    EXPECT_LT(errors[errors.size() / 2], 1.0) << "median error";
    EXPECT_LT(errors.back(), 1.5) << "largest error";
}

}  // namespace
