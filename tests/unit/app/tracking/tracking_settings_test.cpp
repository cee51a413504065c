#include "app/tracking/tracking_settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

TEST(TrackingSettings, ReadsEachKeyAndKeepsTheDefaultOfAnUnusableOne) {
    const app::tracking_config defaults = app::tracking_config_of(ordered_json::object());
    struct settings_case {
        const char* name;
        ordered_json tracking;
        bool enabled;
        double bearing_sigma, gate_sigma;
        app::angle_rounding rounding;
        bool publish_tracked;
    };
    const auto d = defaults.tracker;
    const auto r = defaults.rounding;
    const settings_case cases[] = {
        {"empty object", ordered_json::object(), true, d.bearing_sigma_deg, d.gate_sigma, r, false},
        {"all set",
         {{"enabled", false},
          {"bearing_sigma", "3.5"},
          {"gate_sigma", 5},
          {"angle_rounding", "round"},
          {"positions", "tracked"}},
         false,
         3.5,
         5,
         app::angle_rounding::round,
         true},
        {"unusable values",
         {{"enabled", "yes"},
          {"bearing_sigma", -1},
          {"gate_sigma", 0},
          {"angle_rounding", "nearest"},
          {"positions", 1}},
         true,
         d.bearing_sigma_deg,
         d.gate_sigma,
         r,
         false},
        {"keys of earlier versions are ignored",
         {{"acceleration_noise", 2}, {"input_lag_ms", 1100}, {"measurement_sigma", 0.15}},
         true,
         d.bearing_sigma_deg,
         d.gate_sigma,
         r,
         false},
        {"not an object", "on", true, d.bearing_sigma_deg, d.gate_sigma, r, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = app::tracking_config_of(ordered_json{{"tracking", c.tracking}});
        EXPECT_EQ(config.enabled, c.enabled);
        EXPECT_EQ(config.tracker.bearing_sigma_deg, c.bearing_sigma);
        EXPECT_EQ(config.tracker.gate_sigma, c.gate_sigma);
        EXPECT_EQ(config.rounding, c.rounding);
        EXPECT_EQ(config.publish_tracked, c.publish_tracked);
    }
    // The defaults written into a new "config.json" read back as the defaults.
    const auto written =
        app::tracking_config_of(ordered_json{{"tracking", app::default_tracking_settings()}});
    EXPECT_EQ(written.rounding, app::angle_rounding::simulator);
    EXPECT_FALSE(written.publish_tracked);
    EXPECT_EQ(written.tracker.gate_sigma, d.gate_sigma);
}

}  // namespace
