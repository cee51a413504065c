// The health settings from "config.json": copied when present, defaults when absent, and a value
// that is no positive number refused with the key's name.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/pipeline/health_settings.hpp"

namespace {

using nlohmann::ordered_json;

TEST(HealthSettings, CopiesWhatIsPresentAndDefaultsTheRest) {
    app::health_thresholds settings;
    app::copy_health_settings({{"tag_stale_s", 0.5},
                               {"max_tags", 20},
                               {"max_scan_anchors", 8},
                               {"calibration_alert_deg", 1.5}},
                              settings);
    EXPECT_EQ(settings.calibration_alert_deg.load(), 1.5);
    EXPECT_EQ(settings.tag_stale_s.load(), 0.5);
    EXPECT_EQ(settings.max_tags.load(), 20u);
    EXPECT_EQ(settings.max_scan_anchors.load(), 8u);
    EXPECT_EQ(settings.anchor_silent_s.load(), 5);
    EXPECT_EQ(settings.tag_lost_s.load(), 30);
    EXPECT_EQ(settings.tag_forget_s.load(), 3600);

    ordered_json defaults = ordered_json::object();
    app::add_default_health_settings(defaults);
    EXPECT_EQ(defaults.dump(),
              R"({"anchor_silent_s":5,"tag_stale_s":2,"tag_lost_s":30,"tag_forget_s":3600,)"
              R"("max_tags":10000,"max_scan_anchors":64,"calibration_alert_deg":3})");
    app::copy_health_settings(defaults, settings);
    EXPECT_EQ(settings.max_tags.load(), 10000u);
    EXPECT_EQ(settings.max_scan_anchors.load(), 64u);
    EXPECT_EQ(settings.calibration_alert_deg.load(), 3.0);
}

struct BadSetting {
    const char* key;
    ordered_json value;
};

class BadHealthSetting : public ::testing::TestWithParam<BadSetting> {};

TEST_P(BadHealthSetting, IsRefusedByName) {
    try {
        app::health_thresholds settings;
        app::copy_health_settings({{GetParam().key, GetParam().value}}, settings);
        FAIL() << "accepted " << GetParam().value.dump();
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().key), std::string::npos)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadHealthSetting,
    ::testing::Values(BadSetting{"anchor_silent_s", 0}, BadSetting{"tag_stale_s", -1},
                      BadSetting{"tag_lost_s", "30"}, BadSetting{"tag_forget_s", nullptr},
                      BadSetting{"max_tags", 0}, BadSetting{"max_tags", 2.5},
                      BadSetting{"max_tags", -3}, BadSetting{"max_scan_anchors", 0},
                      BadSetting{"max_scan_anchors", "64"}, BadSetting{"max_scan_anchors", 1.5},
                      BadSetting{"calibration_alert_deg", 0},
                      BadSetting{"calibration_alert_deg", -2},
                      BadSetting{"calibration_alert_deg", "3"}));

}  // namespace
