#include "app/data_folder.hpp"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app_test::read_text;
using app_test::temp_folder;
using app_test::working_folder;
using app_test::write_text;

// An installation's share folder and a data folder beside it; the test's own working folder is
// restored afterwards.
class DataFolderTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(share() / "public");
        fs::create_directories(share() / "floor_plans");
        write_text(share() / "public" / "index.html", "<!DOCTYPE html>");
        write_text(share() / "floor_plans" / app::DEFAULT_FLOOR_PLAN, "installed plan");
    }
    fs::path share() const { return root_.path() / "usr" / "share" / "aoa-positioning"; }
    fs::path data() const { return root_.path() / "var" / "lib" / "aoa"; }
    fs::path plan() const { return data() / "floor_plans" / app::DEFAULT_FLOOR_PLAN; }

    temp_folder root_;
    working_folder cwd_{fs::current_path()};
};

TEST_F(DataFolderTest, FirstStartMakesTheFolderAndCopiesTheDefaultPlan) {
    const auto folders = app::prepare_data_folder(data(), share());
    EXPECT_EQ(read_text(plan()), "installed plan");
    EXPECT_TRUE(fs::equivalent(fs::current_path(), data()));
    EXPECT_EQ(folders.user_interface, (share() / "public").string());
    EXPECT_EQ(folders.floor_plans, (data() / "floor_plans").string());
}

// What the data folder's floor-plan folder held before the start, and whether the default plan
// afterwards is the installed copy.
struct seed_case {
    const char* name;
    std::optional<std::string> own_default;  // the folder's own default plan
    bool uploaded_plan;                      // an "uploaded_floorplan.PNG" beside it
    std::string default_after;
};

const seed_case kSeedCases[] = {
    {"empty_folder_gets_the_installed_plan", std::nullopt, false, "installed plan"},
    {"uploaded_plan_alone_gets_the_default_beside_it", std::nullopt, true, "installed plan"},
    {"own_default_is_kept", "own plan", false, "own plan"},
    {"own_default_and_upload_are_kept", "own plan", true, "own plan"},
};

class DataFolderSeedTest : public DataFolderTest, public testing::WithParamInterface<seed_case> {};

TEST_P(DataFolderSeedTest, CopiesTheDefaultPlanOnlyWhenMissing) {
    const auto& c = GetParam();
    fs::create_directories(data() / "floor_plans");
    if (c.own_default) write_text(plan(), *c.own_default);
    if (c.uploaded_plan) write_text(data() / "floor_plans" / "uploaded_floorplan.PNG", "upload");
    app::prepare_data_folder(data(), share());
    EXPECT_EQ(read_text(plan()), c.default_after);
    if (c.uploaded_plan) {
        EXPECT_EQ(read_text(data() / "floor_plans" / "uploaded_floorplan.PNG"), "upload");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFolderSeedTest, testing::ValuesIn(kSeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataFolderTest, AFileInTheWayIsAnError) {
    fs::create_directories(data().parent_path());
    write_text(data(), "not a folder");
    const fs::path before = fs::current_path();
    EXPECT_THROW(app::prepare_data_folder(data(), share()), std::runtime_error);
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(DataFolderTest, AMissingInstalledPlanIsLeftToStartUp) {
    fs::remove(share() / "floor_plans" / app::DEFAULT_FLOOR_PLAN);
    app::prepare_data_folder(data(), share());
    EXPECT_FALSE(fs::exists(plan()));
    EXPECT_TRUE(fs::is_directory(data() / "floor_plans"));
}

TEST_F(DataFolderTest, StartUpThenKeepsEverythingInTheDataFolder) {
    app_test::write_image(share() / "floor_plans" / app::DEFAULT_FLOOR_PLAN, 600, 600, "PNG");
    const auto config = app::load_config(app::prepare_data_folder(data(), share()));
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->config_file_name, (data() / "config.json").string());
    EXPECT_EQ(config->current_floor_plan, plan().string());
    EXPECT_EQ(config->static_folder, (share() / "public").string());
    EXPECT_TRUE(fs::is_regular_file(data() / "config.json"));
}

TEST_F(DataFolderTest, InstalledShareFolderIsFoundNextToTheProgram) {
    const fs::path bin = root_.path() / "usr" / "bin";
    EXPECT_EQ(app::installed_share_folder(bin / "server"), share());
    EXPECT_EQ(app::installed_share_folder(root_.path() / "build" / "server" / "server"),
              std::nullopt);
}

}  // namespace
