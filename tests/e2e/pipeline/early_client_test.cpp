// A "/ws/angles" client that connected right after start-up, before the link was chosen and the
// anchors were placed (a browser tab left open), gets positions once they are: the link switches,
// the clear and the rescans that come after it do not leave it without a reading loop.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <test_support/socat_pair.hpp>
#include <test_support/temp_dir.hpp>

#include "anchorsim_process.hpp"
#include "position_messages.hpp"
#include "server_process.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kWait = 60000ms;
using anchorsim_e2e::kDemoPlanAnchors;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class EarlyClient : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
    }

    void start_server(json config, const std::string& serial_ports) {
        e2e::server_options options;
        options.config_json = config.dump();
        options.environment["AOA_SERIAL_PORTS"] = serial_ports;
        server = std::make_unique<e2e::server_process>(options);
        client = std::make_unique<e2e::ws_client>(server->port(), "/ws/angles");
    }

    // Rescans until the simulator's four anchors are listed (a serial rescan adds the ports that
    // were not held before; the simulator may still be opening its ports).
    bool scan_four() {
        return e2e::wait_until(
            [&] {
                const auto scan = server->get("/api/rescan");
                return scan.status == 200 && scan.json()["anchors"].size() == 4u;
            },
            kWait);
    }

    void place_anchors() {
        for (const auto& a : kDemoPlanAnchors) {
            const auto answer =
                server->post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
            ASSERT_EQ(answer.status, 200) << answer.body;
        }
    }

    // Whether the early client receives positions calculated after `since_ms`.
    bool streams_positions_after(std::int64_t since_ms) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto text = client->read_text(kWait);
            if (!text) return false;
            if (e2e::newest_calculation(*text) > since_ms) return true;
        }
        return false;
    }

    // Clears the anchors, rescans and places them again: the same client streams again.
    void clear_and_place_again() {
        ASSERT_EQ(server->get("/api/clear").status, 200);
        ASSERT_TRUE(scan_four()) << server->log();
        const std::int64_t placed = now_ms();
        place_anchors();
        EXPECT_TRUE(streams_positions_after(placed)) << "after the clear:\n" << server->output();
    }

    test_support::TempDir dir;
    std::unique_ptr<e2e::server_process> server;
    std::unique_ptr<e2e::ws_client> client;
    std::unique_ptr<anchorsim_e2e::AnchorsimProcess> simulator;
};

TEST_F(EarlyClient, GetsPositionsAfterTheUdpLinkIsChosen) {
    start_server(e2e::serial_link_config(), (dir.path() / "no-such-port-*").string());

    const int udp_port = e2e::free_udp_port();
    const auto link =
        server->post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump());
    ASSERT_EQ(link.status, 200) << link.body;
    ASSERT_TRUE(link.json().value("success", false)) << link.body;
    simulator = std::make_unique<anchorsim_e2e::AnchorsimProcess>(
        dir.path() / "anchorsim",
        std::vector<std::string>{"UDP", std::to_string(udp_port), "--host", "127.0.0.1"});
    ASSERT_TRUE(scan_four()) << server->log();
    const std::int64_t placed = now_ms();
    place_anchors();
    ASSERT_TRUE(streams_positions_after(placed)) << server->output();

    clear_and_place_again();
}

TEST_F(EarlyClient, GetsPositionsAfterTheSerialLinkIsChosen) {
    if (!test_support::have_socat()) GTEST_SKIP() << "socat is missing";
    // The simulator takes ports whose names contain "/dev/ttyS9": its ends are reached through
    // links <tmp>/dev/ttyS91..94, the server opens the other ends.
    fs::create_directories(dir.path() / "dev");
    fs::create_directories(dir.path() / "pairs");
    std::vector<std::unique_ptr<test_support::SocatPair>> pairs;
    for (int n = 91; n <= 94; ++n) {
        pairs.push_back(std::make_unique<test_support::SocatPair>(dir.path() / "pairs",
                                                                  "s" + std::to_string(n)));
        fs::create_symlink(pairs.back()->a(), dir.path() / "dev" / ("ttyS" + std::to_string(n)));
    }
    auto config = e2e::serial_link_config();
    config["use_serial"] = false;
    config["use_udp"] = true;
    config["udp_port"] = e2e::free_udp_port();
    start_server(config, (dir.path() / "pairs" / "s9*b").string());

    const auto uart = server->post_json("/api/useuart", "{}");
    ASSERT_EQ(uart.status, 200) << uart.body;
    ASSERT_TRUE(uart.json().value("success", false)) << uart.body;
    simulator = std::make_unique<anchorsim_e2e::AnchorsimProcess>(
        dir.path() / "anchorsim", std::vector<std::string>{"serial"},
        std::vector<std::string>{"AOA_SERIAL_PORTS=" + (dir.path() / "dev" / "ttyS9*").string()});
    ASSERT_TRUE(scan_four()) << server->log();
    const std::int64_t placed = now_ms();
    place_anchors();
    ASSERT_TRUE(streams_positions_after(placed)) << server->output();

    clear_and_place_again();
}

}  // namespace
