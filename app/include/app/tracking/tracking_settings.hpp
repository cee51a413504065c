#pragma once
// The "tracking" object of "config.json": whether the tracker runs, its tuning, how the anchors
// round their angles, and which stream the MQTT positions and the history carry.

#include <nlohmann/json.hpp>
#include <tracking/settings.hpp>

#include "app/tracking/report_bearing.hpp"

namespace app {

struct tracking_config {
    bool enabled = true;
    tracking::tracker_settings tracker;
    angle_rounding rounding = angle_rounding::simulator;
    // "filtered" (the smoothed positions) or "tracked" (the tracker's): what the MQTT positions
    // and the history record.
    bool publish_tracked = false;
};

// The "tracking" object of a first start (and of a file that has none).
nlohmann::ordered_json default_tracking_settings();
// `config`'s "tracking" object; a missing or unusable entry keeps its default, with a warning.
// Keys of earlier versions ("acceleration_noise", "measurement_sigma", "input_lag_ms",
// "standing_speed") are no longer read.
tracking_config tracking_config_of(const nlohmann::ordered_json& config);

}  // namespace app
