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
        double acceleration_noise, measurement_sigma, gate_sigma, input_lag_ms;
    };
    const auto d = defaults.tracker;
    const settings_case cases[] = {
        {"empty object", ordered_json::object(), true, d.acceleration_noise, d.measurement_sigma,
         d.gate_sigma, d.input_lag_ms},
        {"all set",
         {{"enabled", false},
          {"acceleration_noise", 2},
          {"measurement_sigma", "0.3"},
          {"gate_sigma", 4},
          {"input_lag_ms", 0}},
         false,
         2,
         0.3,
         4,
         0},
        {"unusable values",
         {{"enabled", "yes"},
          {"acceleration_noise", -1},
          {"measurement_sigma", "wide"},
          {"gate_sigma", 0},
          {"input_lag_ms", nullptr}},
         true,
         d.acceleration_noise,
         d.measurement_sigma,
         d.gate_sigma,
         d.input_lag_ms},
        {"not an object", "on", true, d.acceleration_noise, d.measurement_sigma, d.gate_sigma,
         d.input_lag_ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = app::tracking_config_of(ordered_json{{"tracking", c.tracking}});
        EXPECT_EQ(config.enabled, c.enabled);
        EXPECT_EQ(config.tracker.acceleration_noise, c.acceleration_noise);
        EXPECT_EQ(config.tracker.measurement_sigma, c.measurement_sigma);
        EXPECT_EQ(config.tracker.gate_sigma, c.gate_sigma);
        EXPECT_EQ(config.tracker.input_lag_ms, c.input_lag_ms);
    }
}

}  // namespace
