#pragma once
// The "tracking" object of "config.json": whether the tracker runs and its tuning.

#include <nlohmann/json.hpp>
#include <tracking/settings.hpp>

namespace app {

struct tracking_config {
    bool enabled = true;
    tracking::tracker_settings tracker;
};

// The "tracking" object of a first start (and of a file that has none).
nlohmann::ordered_json default_tracking_settings();
// `config`'s "tracking" object; a missing or unusable entry keeps its default, with a warning.
tracking_config tracking_config_of(const nlohmann::ordered_json& config);

}  // namespace app
