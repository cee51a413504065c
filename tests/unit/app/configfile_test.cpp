#include "app/configfile.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using app_test::log_capture;
using app_test::read_text;
using app_test::temp_folder;
using app_test::working_folder;
using app_test::write_image;
using app_test::write_text;
using nlohmann::ordered_json;

// A server installation in a temporary folder: the working folder T/x/y holds "public/index.html"
// and "floor_plans/" with the default plan; T and T/x hold nothing, so that the upward folder
// search ("../../public", "../public") finds nothing outside the test.
class ConfigFileTest : public testing::Test {
  protected:
    void SetUp() override {
        work_ = root_.path() / "x" / "y";
        fs::create_directories(work_ / "public");
        fs::create_directories(work_ / "floor_plans");
        write_text(work_ / "public" / "index.html", "<!DOCTYPE html><title>t</title>");
        write_image(default_plan(), 600, 600, "PNG");
        cwd_.emplace(work_);
    }
    void TearDown() override { cwd_.reset(); }

    fs::path config_file() const { return work_ / "config.json"; }
    fs::path default_plan() const { return work_ / "floor_plans" / app::DEFAULT_FLOOR_PLAN; }

    // A valid configuration with the given floor plan and size.
    void write_config(const std::string& floor_plan, double x, double y) {
        ordered_json config = app::get_default_config();
        config["current_floor_plan"] = floor_plan;
        config["floor_plan_size_x"] = x;
        config["floor_plan_size_y"] = y;
        write_text(config_file(), config.dump());
    }

    int writes() const {
        return log_.count("INFO:config:Configuration sucessfully written to '" +
                          config_file().string() + "'");
    }
    int reloads() const { return log_.count("INFO:config:Reloading configuration..."); }

    temp_folder root_;
    fs::path work_;
    std::optional<working_folder> cwd_;
    log_capture log_{"config"};
};

TEST_F(ConfigFileTest, FirstStartWritesRepairedDefaultsAndLoadsThemOnceMore) {
    const auto record = app::load_config();
    ASSERT_TRUE(record);

    EXPECT_EQ(record->current_floor_plan, default_plan().string());
    EXPECT_EQ(record->floor_plan_size_x, 600.0);
    EXPECT_EQ(record->floor_plan_size_y, 600.0);
    EXPECT_EQ(record->floorplan_image_size, std::make_pair(600, 600));
    EXPECT_EQ(record->static_folder, (work_ / "public").string());
    EXPECT_EQ(record->floor_plans, (work_ / "floor_plans").string());
    EXPECT_EQ(record->config_file_name, config_file().string());
    EXPECT_FALSE(record->floorplan_image_aspect_ratio);
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(reloads(), 1);
    EXPECT_FALSE(fs::exists(config_file().string() + ".bak"));

    // The file holds the record's object, unindented, keys in the defaults' order.
    const std::string file = read_text(config_file());
    EXPECT_EQ(file, record->config.dump());
    EXPECT_NE(file.find("\"floor_plan_size_x\":600.0,\"floor_plan_size_y\":600.0"),
              std::string::npos);
    std::vector<std::string> keys;
    const auto parsed = ordered_json::parse(file);
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    std::vector<std::string> default_keys;
    const ordered_json defaults = app::get_default_config();
    for (auto item = defaults.begin(); item != defaults.end(); ++item) {
        default_keys.push_back(item.key());
    }
    EXPECT_EQ(keys, default_keys);
    EXPECT_EQ(keys.front(), "current_floor_plan");

    // A second start finds nothing to repair.
    const auto again = app::load_config();
    ASSERT_TRUE(again);
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(reloads(), 1);
    EXPECT_EQ(read_text(config_file()), file);
    EXPECT_EQ(again->config, record->config);
}

struct UnusableFile {
    const char* name;
    const char* content;
};
void PrintTo(const UnusableFile& file, std::ostream* out) {
    *out << file.name;
}

class UnusableConfigFileTest : public ConfigFileTest,
                               public testing::WithParamInterface<UnusableFile> {};

TEST_P(UnusableConfigFileTest, IsReplacedByDefaultsAndKeptAsBackup) {
    write_text(config_file(), GetParam().content);

    const auto record = app::load_config();
    ASSERT_TRUE(record);

    const std::string backup = config_file().string() + ".bak";
    EXPECT_EQ(read_text(backup), GetParam().content);
    EXPECT_TRUE(
        log_.contains("WARNING:config:Kept the unusable configuration file as '" + backup + "'"));
    EXPECT_TRUE(log_.contains("ERROR:config:Unable to load configuration from " +
                              config_file().string() + ", using defaults"));
    EXPECT_EQ(ordered_json::parse(read_text(config_file())), record->config);
    EXPECT_EQ(record->current_floor_plan, default_plan().string());
    EXPECT_EQ(record->floor_plan_size_x, 600.0);
}

INSTANTIATE_TEST_SUITE_P(Files, UnusableConfigFileTest,
                         testing::Values(UnusableFile{"NotJson", "current_floor_plan = x"},
                                         UnusableFile{"CutOff", "{\"current_floor_plan\": "},
                                         UnusableFile{"Empty", ""},
                                         UnusableFile{"NotAnObject", "[1, 2, 3]"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
    const char* name;
    double x;
    double y;
    bool kept;
};
void PrintTo(const SizeCase& size, std::ostream* out) {
    *out << size.x << " x " << size.y;
}

class FloorPlanSizeTest : public ConfigFileTest, public testing::WithParamInterface<SizeCase> {};

TEST_P(FloorPlanSizeTest, ConfiguredSizeIsKeptOrReplacedByThePixelSize) {
    const auto& size = GetParam();
    write_config(default_plan().string(), size.x, size.y);
    const std::string before = read_text(config_file());

    const auto record = app::load_config();
    ASSERT_TRUE(record);

    if (size.kept) {
        EXPECT_EQ(record->floor_plan_size_x, size.x);
        EXPECT_EQ(record->floor_plan_size_y, size.y);
        EXPECT_EQ(read_text(config_file()), before);
        EXPECT_EQ(writes(), 0);
    } else {
        EXPECT_EQ(record->floor_plan_size_x, 600.0);
        EXPECT_EQ(record->floor_plan_size_y, 600.0);
        EXPECT_EQ(ordered_json::parse(read_text(config_file()))["floor_plan_size_y"], 600.0);
        EXPECT_EQ(writes(), 1);
    }
}

// For a 600 x 600 image: the ratio must stay within 5 %, each side at least 0.1 m.
INSTANTIATE_TEST_SUITE_P(SquareImage, FloorPlanSizeTest,
                         testing::Values(SizeCase{"Equal", 6, 6, true},
                                         SizeCase{"WithinTolerance", 6, 6.3, true},
                                         SizeCase{"BeyondTolerance", 6, 6.4, false},
                                         SizeCase{"TooNarrow", 0.05, 6, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFileTest, PixelSizeThatFailsAgainIsWrittenTwiceWithoutAThirdLoad) {
    write_image(default_plan(), 55, 50, "PNG");

    const auto record = app::load_config();
    ASSERT_TRUE(record);

    // 55 x 50 px gives 60.0 x 50.0 m, whose ratio 1.2 is more than 5 % off the image's 1.1.
    EXPECT_EQ(record->floor_plan_size_x, 60.0);
    EXPECT_EQ(record->floor_plan_size_y, 50.0);
    EXPECT_EQ(writes(), 2);
    EXPECT_EQ(reloads(), 1);
    EXPECT_EQ(log_.count("INFO:config:Calculated new floor plan size to 60.0 x 50.0 m with "
                         "aspect ratio 1.100"),
              2);
}

TEST_F(ConfigFileTest, RelativeFloorPlanThatExistsIsKeptAsWritten) {
    write_image(work_ / "floor_plans" / "office.png", 600, 600, "PNG");
    write_config("floor_plans/office.png", 6, 6);
    const std::string before = read_text(config_file());

    const auto record = app::load_config();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->current_floor_plan, "floor_plans/office.png");
    EXPECT_EQ(read_text(config_file()), before);
}

// Settings newer than many files: a file without them gets each one's default, written once, and
// keeps every value of its own (also a newer setting it already holds).
struct NewerSettings {
    const char* name;
    std::vector<const char*> absent;
    const char* present;  // a newer setting the file holds with a value of its own, or null
    ordered_json present_value;
};

TEST_F(ConfigFileTest, AFileWithoutNewerSettingsGetsTheirDefaultsAndKeepsEverythingElse) {
    const std::vector<NewerSettings> cases = {
        {"bind address", {"udp_bind_address"}, nullptr, nullptr},
        {"proxy",
         {"allowed_origins", "trusted_proxies", "read_only_remote"},
         "allowed_hosts",
         {"positions.example"}},
        {"logs", {"engine_log", "log_max_mib", "log_keep_files"}, nullptr, nullptr},
        {"health",
         {"anchor_silent_s", "tag_stale_s", "tag_lost_s", "tag_forget_s"},
         "max_tags",
         50},
        {"history", {"history"}, nullptr, nullptr},
        {"scan bound", {"max_scan_anchors"}, "max_tags", 50},
        {"alignment alert", {"calibration_alert_deg"}, nullptr, nullptr},
        {"reading threads", {"reading_threads"}, nullptr, nullptr},
        // Settings of the user's own are kept as they are, even partial ones.
        {"partial history", {}, "history", {{"enabled", false}}},
        {"tracking", {"tracking"}, nullptr, nullptr},
        {"partial tracking", {}, "tracking", {{"enabled", false}}},
        {"hub push", {"omlox"}, nullptr, nullptr},
        {"partial hub push", {}, "omlox", {{"push", false}}},
    };
    const std::string wrote_added =
        "INFO:config:Wrote the added settings to '" + config_file().string() + "'";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_config(default_plan().string(), 6, 6);
        const int writes_so_far = writes();
        const int reloads_so_far = reloads();
        const int wrote_added_so_far = log_.count(wrote_added);
        const ordered_json defaults = ordered_json::parse(read_text(config_file()));
        ordered_json older = defaults;
        for (const char* key : c.absent) older.erase(key);
        if (c.present != nullptr) older[c.present] = c.present_value;
        older["udp_port"] = 6001;
        older["logging"] = true;
        write_text(config_file(), older.dump());

        const auto record = app::load_config();
        ASSERT_TRUE(record);
        ordered_json expected = older;
        for (const char* key : c.absent) expected[key] = defaults.at(key);
        EXPECT_EQ(record->config, expected);
        EXPECT_EQ(ordered_json::parse(read_text(config_file())), expected);
        // Nothing was repaired: the log names what was added, not a repair and a second load.
        EXPECT_EQ(writes(), writes_so_far);
        EXPECT_EQ(reloads(), reloads_so_far);
        for (const char* key : c.absent) {
            EXPECT_EQ(log_.count(std::string("INFO:config:Added the setting \"") + key +
                                 "\" with its default " + defaults.at(key).dump()),
                      1)
                << key;
        }
        EXPECT_EQ(
            log_.count("INFO:config:Wrote the added settings to '" + config_file().string() + "'"),
            wrote_added_so_far + (c.absent.empty() ? 0 : 1));
    }
}

// Sections a file already has get their newer keys, with their own values kept as written.
TEST_F(ConfigFileTest, SectionsOfAnOlderFileGetTheirNewerKeys) {
    const struct {
        const char* name;
        ordered_json cluster;
        ordered_json expected;
    } cases[] = {
        {"an older cluster",
         {{"enabled", true}, {"name", "east-1"}, {"lock_url", ""}},
         {{"enabled", true},
          {"name", "east-1"},
          {"lock_url", ""},
          {"partitions", 1},
          {"max_partitions", 0}}},
        {"a cluster with its own partitions",
         {{"enabled", true}, {"partitions", 4}},
         {{"enabled", true}, {"partitions", 4}, {"max_partitions", 0}}},
        {"a cluster that is no object is left to its reader", "on", "on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_config(default_plan().string(), 6, 6);
        ordered_json older = ordered_json::parse(read_text(config_file()));
        older["cluster"] = c.cluster;
        older["mqtt"].erase("backup_urls");
        older["mqtt"]["url"] = "mqtt://broker:1883";
        write_text(config_file(), older.dump());

        const auto record = app::load_config();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->config.at("cluster"), c.expected);
        EXPECT_EQ(record->config.at("mqtt").at("url"), "mqtt://broker:1883");
        EXPECT_EQ(record->config.at("mqtt").at("backup_urls"), ordered_json::array());
        EXPECT_EQ(ordered_json::parse(read_text(config_file())), record->config);
    }
}

// A file that lacks newer settings and needs a repair as well is repaired as any other.
TEST_F(ConfigFileTest, AFileWithoutNewerSettingsThatNeedsARepairIsRepairedAndLoadedAgain) {
    write_config(default_plan().string(), 6, 9);  // the aspect ratio does not match the image
    ordered_json older = ordered_json::parse(read_text(config_file()));
    older.erase("tag_lost_s");
    write_text(config_file(), older.dump());

    const auto record = app::load_config();
    ASSERT_TRUE(record);
    EXPECT_EQ(writes(), 1);
    EXPECT_EQ(reloads(), 1);
    EXPECT_EQ(record->config.at("tag_lost_s"), app::get_default_config().at("tag_lost_s"));
    EXPECT_EQ(ordered_json::parse(read_text(config_file())), record->config);
}

TEST_F(ConfigFileTest, AConfiguredBindAddressIsKeptAsWritten) {
    write_config(default_plan().string(), 6, 6);
    ordered_json config = ordered_json::parse(read_text(config_file()));
    config["udp_bind_address"] = "127.0.0.1";
    write_text(config_file(), config.dump());
    const std::string before = read_text(config_file());

    const auto record = app::load_config();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->config.at("udp_bind_address"), "127.0.0.1");
    EXPECT_EQ(read_text(config_file()), before);
    EXPECT_EQ(writes(), 0);
}

// A configured plan that cannot be opened: a missing file, or a folder of that name.
struct UnopenablePlan {
    const char* name;
    bool folder;
};
void PrintTo(const UnopenablePlan& plan, std::ostream* out) {
    *out << plan.name;
}

class UnopenableFloorPlanTest : public ConfigFileTest,
                                public testing::WithParamInterface<UnopenablePlan> {};

TEST_P(UnopenableFloorPlanTest, FallsBackToTheDefaultAndPersistsIt) {
    if (GetParam().folder) fs::create_directories(work_ / "floor_plans" / "gone.png");
    write_config("floor_plans/gone.png", 6, 6);

    const auto record = app::load_config();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->current_floor_plan, default_plan().string());
    EXPECT_EQ(ordered_json::parse(read_text(config_file()))["current_floor_plan"],
              default_plan().string());
    EXPECT_TRUE(
        log_.contains("ERROR:config:Floorplan not found: 'floor_plans/gone.png', using default"));
    // The size stays: it fits the default plan.
    EXPECT_EQ(record->floor_plan_size_x, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Plans, UnopenableFloorPlanTest,
                         testing::Values(UnopenablePlan{"Missing", false},
                                         UnopenablePlan{"Folder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigFileTest, ConfiguredFloorPlanThatFailsVerificationStopsStartUp) {
    write_text(work_ / "plan.png", "just some text");
    write_config((work_ / "plan.png").string(), 6, 6);
    const std::string before = read_text(config_file());

    EXPECT_FALSE(app::load_config());
    EXPECT_TRUE(log_.contains("CRITICAL:config:Invalid floor plan file '" +
                              (work_ / "plan.png").string() + "'"));
    EXPECT_EQ(read_text(config_file()), before);
}

TEST_F(ConfigFileTest, MissingUserInterfacePageStopsStartUp) {
    fs::remove(work_ / "public" / "index.html");
    EXPECT_FALSE(app::load_config());
    EXPECT_TRUE(log_.contains("CRITICAL:config:Unable to locate / of html directory in '" +
                              (work_ / "public").string() + "'"));
    EXPECT_FALSE(fs::exists(config_file()));
}

TEST_F(ConfigFileTest, MissingDefaultFloorPlanStopsStartUp) {
    fs::remove(default_plan());
    EXPECT_FALSE(app::load_config());
    EXPECT_TRUE(log_.contains(
        "CRITICAL:config:Default floorplan not found: " + default_plan().string() + "'"));
}

TEST_F(ConfigFileTest, MissingFloorPlanKeyStopsStartUp) {
    ordered_json config = app::get_default_config();
    config["current_floor_plan"] = default_plan().string();
    config.erase("floor_plan_size_x");
    write_text(config_file(), config.dump());

    EXPECT_FALSE(app::load_config());
}

TEST_F(ConfigFileTest, ReplaceConfigfileElementRewritesTheWholeObjectInItsOrder) {
    auto record = app::load_config();
    ASSERT_TRUE(record);

    EXPECT_TRUE(app::replace_configfile_element(*record, "logging", true));
    EXPECT_TRUE(app::replace_configfile_element(*record, "extra", "value"));

    const auto file = ordered_json::parse(read_text(config_file()));
    EXPECT_EQ(file, record->config);
    EXPECT_EQ(file["logging"], true);
    EXPECT_EQ(std::prev(file.end()).key(), "extra");
    EXPECT_EQ(std::next(file.begin()).key(), "floor_plan_size_x");
}

TEST_F(ConfigFileTest, ReplaceConfigfileElementReportsAFailedWriteAndKeepsTheChange) {
    auto record = app::load_config();
    ASSERT_TRUE(record);
    const std::string before = read_text(config_file());
    record->config_file_name = (work_ / "no-such-folder" / "config.json").string();

    EXPECT_FALSE(app::replace_configfile_element(*record, "logging", true));
    EXPECT_EQ(record->config["logging"], true);
    EXPECT_NE(log_.text().find("ERROR:config:replace_configfile_element Unable to update "
                               "configuration file "),
              std::string::npos);
    EXPECT_EQ(read_text(config_file()), before);
}

struct ReplacementCase {
    int width;
    int height;
    double x;
    double y;
    double ratio;
};
void PrintTo(const ReplacementCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height;
}

class CheckImageSizeTest : public testing::TestWithParam<ReplacementCase> {};

TEST_P(CheckImageSizeTest, ReplacementIsThePixelCountToTheNearestTen) {
    const auto& c = GetParam();
    const auto size = app::check_image_size(c.width, c.height, 0, 0);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->floor_plan_size_x, c.x);
    EXPECT_EQ(size->floor_plan_size_y, c.y);
    EXPECT_EQ(size->floor_plan_aspect_ratio, c.ratio);
}

// Rounding is that of one decimal of pixels / 100: 1.25 is exact and goes to even (1.2), 0.45
// and 0.55 lie slightly above their halves in binary and go up.
INSTANTIATE_TEST_SUITE_P(Rounding, CheckImageSizeTest,
                         testing::Values(ReplacementCase{1234, 567, 1230.0, 570.0, 2.176},
                                         ReplacementCase{125, 50, 120.0, 50.0, 2.5},
                                         ReplacementCase{45, 55, 50.0, 60.0, 0.818},
                                         ReplacementCase{600, 600, 600.0, 600.0, 1.0}));

}  // namespace
