// "config.json" and "anchor_config.txt" that cannot be written: the requested change still holds
// in memory, the failure is logged, the server goes on and the file keeps its old content. The
// write is made to fail with a file-size limit on the server process (which binds root as well,
// unlike permissions): the content to write carries a padding key larger than the limit, while
// the console logs stay well below it.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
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

constexpr std::size_t kPadding = 2u << 20;
constexpr rlim_t kLogRoom = 256u << 10;
// Larger than kLogRoom, smaller than the largest JSON request body.
constexpr std::size_t kAnchorNote = 512u << 10;

struct setting_change {
    const char* name;
    const char* path;
    json body;
    // The GET that shows the setting, and the check of its answer.
    const char* get_path;
    std::function<void(const json&)> shows_change;
    // The keys of config.json the change sets, with their new values.
    json in_file;
};

const setting_change kChanges[] = {
    {"Logging",
     "/api/logging",
     {{"logging", true}},
     "/api/logging",
     [](const json& answer) { EXPECT_EQ(answer["logging"], true) << answer.dump(); },
     {{"logging", true}}},
    {"FloorPlanSize",
     "/api/floorplan_size",
     {{"floor_plan_size_x", 6.2}, {"floor_plan_size_y", 6.2}},
     "/api/floorplan_size",
     [](const json& answer) {
         EXPECT_EQ(answer["floor_plan_size_x"], 6.2) << answer.dump();
         EXPECT_EQ(answer["floor_plan_size_y"], 6.2) << answer.dump();
     },
     {{"floor_plan_size_x", 6.2}, {"floor_plan_size_y", 6.2}}},
    {"UdpLink",
     "/api/udp",
     {{"port", "0"}},
     "/api/udp",
     [](const json& answer) { EXPECT_EQ(answer["running"], true) << answer.dump(); },
     {{"use_serial", false}, {"use_udp", true}}},
};

void PrintTo(const setting_change& change, std::ostream* out) {
    *out << change.name;
}

// The server's files, except its console logs, made unwritable by a file-size limit.
class file_size_limit {
  protected:
    file_size_limit() {
        // Passed on to the server: a write beyond the limit then fails with EFBIG instead of
        // killing the process.
        ::signal(SIGXFSZ, SIG_IGN);
    }

    // Limits the server's files to kLogRoom bytes more than its console logs hold now.
    void limit_files() {
        const std::size_t logs = std::max(server->log().size(), server->output().size());
        set_limit(logs + kLogRoom);
    }
    void lift_limit() { set_limit(RLIM_INFINITY); }

    void expect_no_temporary_files() const {
        for (const auto& entry : fs::directory_iterator(server->folder())) {
            EXPECT_NE(entry.path().filename().string().front(), '.')
                << "left behind: " << entry.path();
        }
    }

    std::unique_ptr<e2e::server_process> server;

  private:
    void set_limit(rlim_t bytes) {
        // The soft limit only: raising it again needs no privilege.
        const rlimit limit{bytes, RLIM_INFINITY};
        ASSERT_EQ(::prlimit(server->pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    }
};

class UnwritableConfig : public file_size_limit, public ::testing::TestWithParam<setting_change> {};

TEST_P(UnwritableConfig, ChangeHoldsInMemoryFailureIsLoggedFileIsKept) {
    const setting_change& change = GetParam();
    auto config = e2e::serial_link_config();
    config["padding"] = std::string(kPadding, 'p');
    e2e::server_options options;
    options.config_json = config.dump();
    server = std::make_unique<e2e::server_process>(options);
    const fs::path file = server->folder() / "config.json";
    const auto before = faults::read_file(file);
    ASSERT_TRUE(before);
    ASSERT_LT(std::max(server->log().size(), server->output().size()) + kLogRoom, kPadding);
    limit_files();

    json body = change.body;
    if (body.contains("port")) body["port"] = std::to_string(e2e::free_udp_port());
    const auto answer = server->post_json(change.path, body.dump());
    EXPECT_EQ(answer.status, 200) << answer.body;
    // The answer says that the change was not saved, and where.
    const json told = answer.json();
    EXPECT_EQ(told["success"], false) << answer.body;
    EXPECT_NE(told.value("message", "").find("config.json"), std::string::npos) << answer.body;
    change.shows_change(server->get(change.get_path).json());
    EXPECT_NE(server->log().find("replace_configfile_element Unable to update configuration file"),
              std::string::npos)
        << server->log();
    EXPECT_TRUE(server->running());
    EXPECT_TRUE(server->answers());
    EXPECT_EQ(faults::read_file(file), before) << "config.json changed";
    expect_no_temporary_files();

    // Writable again: the next write carries the change made while it was not.
    lift_limit();
    const auto saved = server->post_json(change.path, body.dump());
    ASSERT_EQ(saved.status, 200);
    EXPECT_NE(saved.json().value("success", true), false) << saved.body;
    const auto after = json::parse(faults::read_file(file).value_or("null"));
    for (const auto& [key, value] : change.in_file.items()) EXPECT_EQ(after[key], value) << key;
    EXPECT_EQ(after["padding"].get<std::string>().size(), kPadding);
}

INSTANTIATE_TEST_SUITE_P(Faults, UnwritableConfig, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

class UnwritableAnchorFile : public file_size_limit, public ::testing::Test {
  protected:
    test_support::TempDir dir;
};

// The same for "anchor_config.txt": the configuration the anchor was given stands, the file keeps
// the last one it held.
TEST_F(UnwritableAnchorFile, ConfigurationHoldsInMemoryFailureIsLoggedFileIsKept) {
    test_support::SocatPair pair(dir.path(), "ttyAnchor0");
    faults::streaming_anchor device(pair.b(), "02F1A7D10001");
    e2e::server_options options;
    options.config_json = e2e::serial_link_config().dump();
    options.environment["AOA_SERIAL_PORTS"] = (dir.path() / "ttyAnchor*a").string();
    server = std::make_unique<e2e::server_process>(options);
    ASSERT_EQ(server->get("/api/rescan").status, 200);
    const auto configure = [&](const json& config) {
        const auto answer = server->post_json(
            "/api/anchor", json{{"mac", "02:F1:A7:D1:00:01"}, {"config", config}}.dump());
        EXPECT_EQ(answer.status, 200) << answer.body;
    };
    const json saved = {{"x", 1.0}, {"y", 2.0}, {"z", 0.0}};
    configure(saved);
    const fs::path file = server->folder() / "anchor_config.txt";
    const auto before = faults::read_file(file);
    ASSERT_TRUE(before);

    limit_files();
    const json unsaved = {
        {"x", 3.0}, {"y", 4.0}, {"z", 0.0}, {"note", std::string(kAnchorNote, 'n')}};
    configure(unsaved);
    const json anchors = server->get("/api/anchors").json();
    ASSERT_EQ(anchors["anchors"].size(), 1u) << anchors.dump().substr(0, 400);
    EXPECT_EQ(anchors["anchors"][0]["config"], unsaved);
    EXPECT_NE(server->log().find("Unable to save the anchor configuration"), std::string::npos)
        << server->log();
    EXPECT_TRUE(server->answers());
    EXPECT_EQ(faults::read_file(file), before) << "anchor_config.txt changed";
    expect_no_temporary_files();

    lift_limit();
    const json later = {{"x", 5.0}, {"y", 1.0}, {"z", 0.0}};
    configure(later);
    EXPECT_EQ(json::parse(faults::read_file(file).value_or("null"))[0][2], later);
}

// "/api/clear" that cannot delete "anchor_config.txt" (a folder of that name that is not empty,
// which root cannot remove either) forgets the anchors but says that they come back.
TEST_F(UnwritableAnchorFile, ClearThatCannotDeleteTheFileSaysSo) {
    e2e::server_options options;
    options.config_json = e2e::serial_link_config().dump();
    server = std::make_unique<e2e::server_process>(options);
    const fs::path file = server->folder() / "anchor_config.txt";
    fs::create_directory(file);
    std::ofstream(file / "kept") << "kept";

    const auto answer = server->get("/api/clear");
    EXPECT_EQ(answer.status, 200) << answer.body;
    const json told = answer.json();
    EXPECT_EQ(told["success"], false) << answer.body;
    EXPECT_NE(told.value("message", "").find("anchor_config.txt"), std::string::npos)
        << answer.body;
    EXPECT_TRUE(server->answers());

    fs::remove_all(file);
    EXPECT_EQ(server->get("/api/clear").json()["success"], true);
}

}  // namespace
