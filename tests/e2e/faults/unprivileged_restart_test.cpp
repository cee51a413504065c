// A restart of a server that does not run as root: the fresh start opens its own serial ports
// again. Each channel holds its port exclusively (TIOCEXCL, which root passes, and flock); a hold
// left over from the process before the exec keeps the new one out until the device is re-plugged.
// The server runs as "nobody" here, on a pty pair and a working folder that user may use.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <test_support/socat_pair.hpp>
#include <test_support/temp_dir.hpp>

#include "fault_support.hpp"
#include "server_process.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kMac = "02F1A7D10001";

// The real uid of process `pid`, or -1.
long real_uid(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word) {
        if (word == "Uid:") {
            long uid = -1;
            status >> uid;
            return uid;
        }
    }
    return -1;
}

TEST(UnprivilegedRestart, TheSavedAnchorComesBackOnItsPort) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the server as another user";
    test_support::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    test_support::SocatPair pair(dir.path(), "ttyAnchor0");
    fs::permissions(fs::canonical(pair.a()), fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::group_write |
                                                 fs::perms::others_read | fs::perms::others_write);
    faults::streaming_anchor device(pair.b(), kMac);

    // Started by root, which opens the working folder to the user and then becomes that user.
    const fs::path launcher = dir.path() / "server_as_nobody";
    std::ofstream(launcher) << "#!/bin/sh\n"
                            << "chmod -R a+rwX ../..\n"
                            << "exec setpriv --reuid=nobody --regid=nogroup --clear-groups "
                            << SERVER_PROGRAM << "\n";
    fs::permissions(launcher, fs::perms::owner_all);
    e2e::server_options options;
    options.config_json = e2e::serial_link_config().dump();
    options.environment["AOA_SERIAL_PORTS"] = (dir.path() / "ttyAnchor*a").string();
    options.program = launcher;
    e2e::server_process server(options);
    ASSERT_NE(real_uid(server.pid()), 0) << server.log();

    ASSERT_EQ(server.get("/api/rescan").json()["anchors"].size(), 1u) << server.log();
    const json pose = {{"x", 1.0}, {"y", 2.0}, {"z", 0.0}};
    ASSERT_EQ(server
                  .post_json("/api/anchor",
                             json{{"mac", faults::mac_text(kMac)}, {"config", pose}}.dump())
                  .json()["success"],
              true);

    const int before = server.starts();
    ASSERT_EQ(server.get("/api/restart").status, 200);
    // The fresh start answers only once its reload is done.
    ASSERT_TRUE(e2e::wait_until([&] { return server.starts() > before && server.answers(); }, 30s))
        << server.log();

    const json listed = server.get("/api/anchors").json();
    ASSERT_EQ(listed["anchors"].size(), 1u) << listed.dump() << '\n' << server.log();
    EXPECT_EQ(listed["anchors"][0]["com"], pair.a());
    EXPECT_EQ(listed["anchors"][0]["mac"], faults::mac_text(kMac));
    EXPECT_EQ(listed["anchors"][0]["config"], pose);
}

}  // namespace
