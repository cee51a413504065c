// The UDP receiver closed or replaced while the reading loop waits on it: the server stays up,
// and the receiver that takes its place is read.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fault_support.hpp"
#include "server_process.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kReceiverWait = 20000ms;
const std::vector<std::string> kIds = {"02F1A7B10001", "02F1A7B20002"};

struct udp_fault {
    const char* name;
    // Closes or replaces the receiver; returns the port the reports go to from then on.
    std::function<int(e2e::server_process&)> fault;
    // Whether the fault empties the anchor list (the link was reset), so that a rescan and a new
    // stream are needed.
    bool link_reset;
};

void PrintTo(const udp_fault& fault, std::ostream* out) {
    *out << fault.name;
}

json post_udp(e2e::server_process& server, int port) {
    const auto answer = server.post_json("/api/udp", json{{"port", std::to_string(port)}}.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
}

const udp_fault kFaults[] = {
    {"OtherPort",
     [](e2e::server_process& server) {
         const int port = e2e::free_udp_port();
         EXPECT_TRUE(post_udp(server, port).value("success", false));
         return port;
     },
     false},
    {"SerialLinkThenUdpAgain",
     [](e2e::server_process& server) {
         EXPECT_EQ(server.post_json("/api/useuart", "{}").status, 200);
         const int port = e2e::free_udp_port();
         EXPECT_TRUE(post_udp(server, port).value("success", false));
         return port;
     },
     true},
    {"PortThatCannotBeBound",
     [](e2e::server_process& server) {
         {
             faults::held_udp_port taken;
             const json answer = post_udp(server, taken.port());
             EXPECT_FALSE(answer.value("success", true)) << answer.dump();
             EXPECT_EQ(answer.value("message", ""), "Could not start UDP server");
             // No receiver now: the loop must neither crash nor stop the server.
             const auto state = server.get("/api/udp").json();
             EXPECT_FALSE(state.value("running", true)) << state.dump();
             EXPECT_TRUE(server.answers());
         }
         const int port = e2e::free_udp_port();
         EXPECT_TRUE(post_udp(server, port).value("success", false));
         return port;
     },
     true},
};

class UdpLinkFaults : public ::testing::TestWithParam<udp_fault> {
  protected:
    bool counted_since(std::size_t offset) {
        const std::string output = server->output();
        std::vector<std::string> macs;
        for (const auto& id : kIds) macs.push_back(faults::mac_text(id));
        return output.size() > offset && faults::all_counted(output.substr(offset), macs);
    }

    void scan() {
        const auto scan = server->get("/api/rescan");
        ASSERT_EQ(scan.status, 200) << scan.body;
        ASSERT_EQ(scan.json()["anchors"].size(), kIds.size()) << scan.body;
    }

    std::unique_ptr<e2e::server_process> server;
};

TEST_P(UdpLinkFaults, ReceiverClosedWhileStreamingIsSurvivedAndItsSuccessorIsRead) {
    const int first_port = e2e::free_udp_port();
    e2e::server_options options;
    options.config_json = faults::udp_config(first_port).dump();
    server = std::make_unique<e2e::server_process>(options);
    faults::udp_reporter reporter(first_port, kIds);
    scan();
    auto client = std::make_unique<e2e::ws_client>(server->port(), "/ws/angles");
    ASSERT_TRUE(e2e::wait_until([&] { return counted_since(0); }, kReceiverWait))
        << server->output();

    const int next_port = GetParam().fault(*server);
    reporter.set_port(next_port);
    ASSERT_TRUE(server->running()) << server->log();
    if (GetParam().link_reset) {
        scan();
        client->close();
        client.reset();
        client = std::make_unique<e2e::ws_client>(server->port(), "/ws/angles");
    }
    const std::size_t after = server->output().size();
    EXPECT_TRUE(e2e::wait_until([&] { return counted_since(after); }, kReceiverWait))
        << server->output().substr(after, 4000);
    const auto state = server->get("/api/udp").json();
    EXPECT_EQ(state.value("port", 0), next_port) << state.dump();
    EXPECT_TRUE(server->running());
}

INSTANTIATE_TEST_SUITE_P(Faults, UdpLinkFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
