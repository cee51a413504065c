#pragma once
// What the MQTT end-to-end tests share: the server's MQTT settings through "/api/mqtt", and a
// server on the UDP link with the simulator's four anchors placed on the demo plan.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "broker_process.hpp"
#include "server_process.hpp"

namespace mqtt_e2e {

using namespace std::chrono_literals;
inline constexpr auto kGenerous = std::chrono::milliseconds(30000);

// POST "/api/mqtt" with `changes`; the answer.
inline nlohmann::json set_mqtt(const e2e::server_process& server, const nlohmann::json& changes) {
    const auto answer = server.post_json("/api/mqtt", changes.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
}

inline nlohmann::json connection(const e2e::server_process& server) {
    return server.get("/api/mqtt").json()["connection"];
}

// Waits until the connection's state is `state`; false on time-out.
inline bool wait_for_state(const e2e::server_process& server, const std::string& state) {
    return e2e::wait_until([&] { return connection(server)["state"] == state; }, kGenerous);
}

// Places the simulator's anchors after a rescan found all four.
inline void place_demo_anchors(const e2e::server_process& server) {
    const auto scan = server.get("/api/rescan");
    ASSERT_EQ(scan.json()["anchors"].size(), 4u) << scan.body;
    for (const auto& a : anchorsim_e2e::kDemoPlanAnchors) {
        const auto answer = server.post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
        ASSERT_EQ(answer.status, 200) << answer.body;
    }
}

// The server on the UDP link, fed by anchorsim, anchors placed; no stream client connected.
class udp_site : public testing::Test {
  protected:
    void SetUp() override {
        if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
        const int udp_port = e2e::free_udp_port();
        const auto link =
            server.post_json("/api/udp", nlohmann::json{{"port", std::to_string(udp_port)}}.dump());
        ASSERT_TRUE(link.json().value("success", false)) << link.body;
        auto arguments =
            std::vector<std::string>{"UDP", std::to_string(udp_port), "--host", "127.0.0.1"};
        arguments.insert(arguments.end(), simulator_options.begin(), simulator_options.end());
        simulator.emplace(server.folder() / "anchorsim", arguments);
        place_demo_anchors(server);
    }

    // More of the simulator's options, set by a fixture's constructor (e.g. "--tags").
    std::vector<std::string> simulator_options;
    e2e::server_process server;
    std::optional<anchorsim_e2e::AnchorsimProcess> simulator;
};

}  // namespace mqtt_e2e
