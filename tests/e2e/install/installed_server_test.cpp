// The installed server: laid out under a temporary prefix by `cmake --install`, started from there
// with a data folder of its own, it serves the installed user interface and writes only into its
// data folder.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "install_support.hpp"
#include "server_process.hpp"

namespace {

namespace fs = std::filesystem;
using install_test::install_build;
using install_test::read_text;
using install_test::run;
using install_test::temp_tree;
using install_test::tree_of;

class InstalledServerTest : public testing::Test {
  protected:
    void SetUp() override { install_build(prefix()); }

    fs::path prefix() const { return root_.path() / "prefix"; }
    fs::path program() const { return prefix() / "bin" / "server"; }
    // Not made beforehand: the server creates it.
    fs::path data_dir() const { return root_.path() / "state" / "aoa-positioning"; }
    // The installed program in an empty working folder, finding its library on its own.
    e2e::server_options installed_options() const {
        e2e::server_options options;
        options.program = program();
        options.lay_out_folder = false;
        options.environment["LD_LIBRARY_PATH"] = "";
        return options;
    }

    temp_tree root_;
};

TEST_F(InstalledServerTest, LaysOutProgramsLibraryFilesAndUnit) {
    for (const char* file : {"bin/server", "bin/anchorsim", "lib/liblsq_locator.so",
                             "share/aoa-positioning/public/index.html",
                             "share/aoa-positioning/floor_plans/floor_plan_demo_6x6.png",
                             "lib/systemd/system/aoa-positioning.service"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix() / file)) << file;
    }
    const std::string unit = read_text(prefix() / "lib/systemd/system/aoa-positioning.service");
    EXPECT_NE(unit.find("ExecStart=" + program().string() + " --data-dir "), std::string::npos)
        << unit;
}

TEST_F(InstalledServerTest, ServesTheInstalledUiAndWritesOnlyIntoItsDataFolder) {
    const auto prefix_before = tree_of(prefix());
    e2e::server_options options = installed_options();
    options.arguments = {"--data-dir", data_dir().string()};
    e2e::server_process server(std::move(options));

    const auto index = server.get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, read_text(prefix() / "share/aoa-positioning/public/index.html"));
    EXPECT_EQ(server.get("/time").status, 200);
    EXPECT_EQ(server.get("/map").status, 200);
    // A setting that the server saves lands in the data folder's "config.json".
    EXPECT_EQ(server.post_json("/api/logging", R"({"logging": true})").status, 200);

    server.send_signal(SIGINT);
    ASSERT_TRUE(server.wait_for_exit().has_value()) << server.log();

    const auto config = nlohmann::json::parse(read_text(data_dir() / "config.json"));
    EXPECT_EQ(config.at("logging"), true);
    EXPECT_EQ(config.at("current_floor_plan"),
              (data_dir() / "floor_plans" / "floor_plan_demo_6x6.png").string());
    EXPECT_TRUE(fs::is_regular_file(data_dir() / "floor_plans" / "floor_plan_demo_6x6.png"));
    EXPECT_TRUE(fs::is_regular_file(data_dir() / "lsalgolog.json"));
    EXPECT_TRUE(fs::is_regular_file(data_dir() / "df_log.json"));

    EXPECT_EQ(tree_of(prefix()), prefix_before) << "the server changed its installation";
    EXPECT_TRUE(fs::is_empty(server.folder())) << "the server wrote into the folder it started in";
}

TEST_F(InstalledServerTest, TakesTheDataFolderFromTheEnvironmentAndKeepsItAcrossARestart) {
    // A relative name: the restart, which may start elsewhere, must still find the same folder.
    e2e::server_options options = installed_options();
    options.environment["AOA_DATA_DIR"] = "data";
    e2e::server_process server(std::move(options));
    const fs::path data = server.folder() / "data";
    ASSERT_TRUE(fs::is_regular_file(data / "config.json")) << server.log();
    const std::string plan = data / "floor_plans" / "floor_plan_demo_6x6.png";
    EXPECT_EQ(nlohmann::json::parse(read_text(data / "config.json")).at("current_floor_plan"),
              plan);

    EXPECT_EQ(server.get("/api/restart").status, 200);
    ASSERT_TRUE(e2e::wait_until([&] { return server.starts() == 2 && server.answers(); },
                                e2e::kStartTimeout))
        << server.log();
    EXPECT_EQ(server.log().find("Unable to load configuration from"),
              server.log().rfind("Unable to load configuration from"))
        << "the restart did not find the data folder's configuration:\n"
        << server.log();
    for (const auto& [name, state] : tree_of(server.folder())) {
        EXPECT_EQ(name.rfind("data", 0), 0U) << name << " is outside the data folder";
    }
}

TEST_F(InstalledServerTest, AnswersHelpAndVersion) {
    const auto version = run(program(), {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.output, std::string("server ") + AOA_VERSION + "\n");

    const auto help = run(program(), {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_NE(help.output.find("--data-dir"), std::string::npos) << help.output;

    const auto wrong = run(program(), {"--no-such-option"});
    EXPECT_EQ(wrong.exit_status, 2) << wrong.output;
}

}  // namespace
