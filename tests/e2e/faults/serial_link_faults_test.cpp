// A serial link that dies while the reading loop streams from it: the loop reports the failure,
// keeps reading the other anchors and takes up a replacement anchor found by a rescan.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <test_support/socat_pair.hpp>
#include <test_support/temp_dir.hpp>

#include "fault_support.hpp"
#include "server_process.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kWait = 20000ms;

class SerialLinkFaults : public ::testing::Test {
  protected:
    void add_anchor(const std::string& mac) {
        const std::string name = "ttyAnchor" + std::to_string(pairs.size());
        pairs.push_back(std::make_unique<test_support::SocatPair>(dir.path(), name));
        devices.push_back(std::make_unique<faults::streaming_anchor>(pairs.back()->b(), mac));
    }

    void start_server() {
        e2e::server_options options;
        options.config_json = e2e::serial_link_config().dump();
        options.environment["AOA_SERIAL_PORTS"] = (dir.path() / "ttyAnchor*a").string();
        server = std::make_unique<e2e::server_process>(options);
    }

    std::vector<std::string> scanned_macs() {
        const auto scan = server->get("/api/rescan");
        EXPECT_EQ(scan.status, 200) << scan.body;
        EXPECT_TRUE(scan.json().value("success", false)) << scan.body << server->log();
        std::vector<std::string> macs;
        const json answer = scan.json();
        for (const auto& entry : answer["anchors"]) macs.push_back(entry["mac"]);
        return macs;
    }

    // Whether the statistics printed after `offset` of the server's output count every one of
    // `macs`.
    bool counted_since(std::size_t offset, const std::vector<std::string>& macs) {
        const std::string output = server->output();
        return output.size() > offset && faults::all_counted(output.substr(offset), macs);
    }

    test_support::TempDir dir;
    std::vector<std::unique_ptr<test_support::SocatPair>> pairs;
    std::vector<std::unique_ptr<faults::streaming_anchor>> devices;
    std::unique_ptr<e2e::server_process> server;
};

TEST_F(SerialLinkFaults, DeadPairIsReportedOthersStreamAndARescanTakesUpItsReplacement) {
    const std::vector<std::string> ids = {"02F1A7A10001", "02F1A7A20002", "02F1A7A30003"};
    for (const auto& id : ids) add_anchor(id);
    start_server();
    ASSERT_EQ(scanned_macs().size(), 3u);

    auto client = std::make_unique<e2e::ws_client>(server->port(), "/ws/angles");
    const std::string first = faults::mac_text(ids[0]);
    const std::string dead = faults::mac_text(ids[1]);
    const std::string third = faults::mac_text(ids[2]);
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            return counted_since(0, {first, dead, third});
        },
        kWait))
        << "no statistics for all three anchors; output:\n"
        << server->output();

    pairs[1]->kill();
    const std::size_t after_kill = server->output().size();
    // The failure names the anchor; the other two go on being read.
    ASSERT_TRUE(e2e::wait_until(
        [&] { return server->output().find("\n" + dead + ": ", after_kill) != std::string::npos; },
        kWait))
        << server->output().substr(after_kill);
    EXPECT_TRUE(e2e::wait_until(
        [&] {
            return counted_since(after_kill, {first, third});
        },
        kWait))
        << server->output().substr(after_kill, 4000);
    EXPECT_TRUE(server->answers());

    {
        const std::string since_kill = server->output().substr(after_kill);
        std::size_t failures = 0;
        for (auto at = since_kill.find("\n" + dead + ": "); at != std::string::npos;
             at = since_kill.find("\n" + dead + ": ", at + 1)) {
            ++failures;
        }
        RecordProperty("failure_lines_of_the_dead_anchor", std::to_string(failures));
        RecordProperty("first_failure_line",
                       since_kill.substr(since_kill.find("\n" + dead + ": ") + 1, 120));
    }

    // A replacement anchor on a new pair: the rescan adds it, a new stream switches it on.
    const std::string replacement_id = "02F1A7A40004";
    add_anchor(replacement_id);
    const std::string replacement = faults::mac_text(replacement_id);
    const auto macs = scanned_macs();
    EXPECT_NE(std::find(macs.begin(), macs.end(), replacement), macs.end()) << json(macs).dump();
    client->close();
    client.reset();
    client = std::make_unique<e2e::ws_client>(server->port(), "/ws/angles");
    const std::size_t after_rescan = server->output().size();
    EXPECT_TRUE(e2e::wait_until(
        [&] {
            return counted_since(after_rescan, {first, third, replacement});
        },
        kWait))
        << server->output().substr(after_rescan, 4000);
    EXPECT_TRUE(server->running());
}

TEST_F(SerialLinkFaults, ClearWhileStreamingClosesTheChannelsAndARescanFindsThemAgain) {
    const std::vector<std::string> ids = {"02F1A7A50005", "02F1A7A60006"};
    for (const auto& id : ids) add_anchor(id);
    start_server();
    ASSERT_EQ(scanned_macs().size(), 2u);
    const std::vector<std::string> macs = {faults::mac_text(ids[0]), faults::mac_text(ids[1])};
    auto client = std::make_unique<e2e::ws_client>(server->port(), "/ws/angles");
    ASSERT_TRUE(e2e::wait_until([&] { return counted_since(0, macs); }, kWait)) << server->output();

    // The channels are closed under the reading loop, which goes on with an empty list.
    ASSERT_EQ(server->get("/api/clear").status, 200);
    EXPECT_EQ(server->get("/api/anchors").json()["anchors"].size(), 0u);
    EXPECT_TRUE(server->answers());

    // The closed ports are free again for the next scan.
    EXPECT_EQ(scanned_macs().size(), 2u);
    client->close();
    client.reset();
    client = std::make_unique<e2e::ws_client>(server->port(), "/ws/angles");
    const std::size_t after_rescan = server->output().size();
    EXPECT_TRUE(e2e::wait_until([&] { return counted_since(after_rescan, macs); }, kWait))
        << server->output().substr(after_rescan, 4000);
    EXPECT_TRUE(server->running());
}

}  // namespace
