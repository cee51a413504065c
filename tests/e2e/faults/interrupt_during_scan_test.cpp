// Ctrl-C while a scan probes silent serial ports (about a second each): the scan is abandoned, its
// request is answered 503 "the server is stopping", and the server exits with status 0 without
// probing the ports that are left.
#include <signal.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <test_support/socat_pair.hpp>
#include <test_support/temp_dir.hpp>

#include "server_process.hpp"

namespace {

using namespace std::chrono_literals;

// Enough silent ports that the scan is still running when the signal comes: each one holds the
// scan for the probe's read time-out.
constexpr int kSilentPorts = 8;
constexpr const char* kProbed = "Check anchor responded";

TEST(InterruptDuringScan, TheScanIsAnswered503AndTheServerExits) {
    test_support::TempDir dir;
    std::vector<std::unique_ptr<test_support::SocatPair>> pairs;
    for (int i = 0; i < kSilentPorts; ++i) {
        pairs.push_back(
            std::make_unique<test_support::SocatPair>(dir.path(), "ttySilent" + std::to_string(i)));
    }
    e2e::server_options options;
    options.config_json = e2e::serial_link_config().dump();
    options.environment["AOA_SERIAL_PORTS"] = (dir.path() / "ttySilent*a").string();
    e2e::server_process server(options);

    auto scan = std::async(std::launch::async, [&] { return server.get("/api/rescan"); });
    ASSERT_TRUE(
        e2e::wait_until([&] { return server.output().find(kProbed) != std::string::npos; }, 30s))
        << server.output();
    server.send_signal(SIGINT);

    const auto answer = scan.get();
    EXPECT_EQ(answer.status, 503) << answer.body;
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    EXPECT_EQ(body.value("success", true), false) << answer.body;
    EXPECT_EQ(body.value("message", ""), "the server is stopping") << answer.body;
    EXPECT_EQ(server.wait_for_exit(), 0) << server.log();
    // Abandoned: not every port was probed.
    std::size_t probed = 0;
    const std::string output = server.output();
    for (auto at = output.find(kProbed); at != std::string::npos;
         at = output.find(kProbed, at + 1)) {
        ++probed;
    }
    EXPECT_LT(probed, static_cast<std::size_t>(kSilentPorts)) << output;
}

}  // namespace
