// The installed systemd unit: the hardening it must keep, and systemd's own check of it (when
// systemd-analyze is on this machine).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "install_support.hpp"

namespace {

namespace fs = std::filesystem;
using install_test::install_build;
using install_test::read_text;
using install_test::run;
using install_test::temp_tree;

constexpr const char* kUnit = "lib/systemd/system/aoa-positioning.service";

// The settings that keep the service confined to its data folder and running unattended.
constexpr const char* kRequiredLines[] = {
    "DynamicUser=yes",
    "StateDirectory=aoa-positioning",
    "ProtectSystem=strict",
    "ReadWritePaths=/var/lib/aoa-positioning",
    "NoNewPrivileges=yes",
    "PrivateTmp=yes",
    "Restart=on-failure",
    "SupplementaryGroups=dialout",
    "WantedBy=multi-user.target",
};

std::optional<fs::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const fs::path candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

class ServiceUnitTest : public testing::Test {
  protected:
    void SetUp() override { install_build(root_.path()); }
    fs::path unit() const { return root_.path() / kUnit; }
    temp_tree root_;
};

TEST_F(ServiceUnitTest, KeepsItsHardening) {
    const std::string text = read_text(unit());
    for (const char* line : kRequiredLines) {
        EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    }
    EXPECT_NE(text.find("ExecStart=" + (root_.path() / "bin/server").string() +
                        " --data-dir /var/lib/aoa-positioning\n"),
              std::string::npos)
        << text;
}

TEST_F(ServiceUnitTest, PassesSystemdVerify) {
    const auto analyze = find_on_path("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    const auto result = run(*analyze, {"verify", unit().string()});
    EXPECT_EQ(result.exit_status, 0) << result.output;
    EXPECT_EQ(result.output.find("aoa-positioning.service:"), std::string::npos) << result.output;
}

}  // namespace
