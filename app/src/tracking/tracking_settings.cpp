#include "app/tracking/tracking_settings.hpp"

#include <stdexcept>
#include <string>

#include "app/config_number.hpp"
#include "app/logging.hpp"

namespace app {
namespace {

// The solved positions come out of the median and mean windows of the angles, which trail a
// walking tag by about this much; and a tag walking at 0.6 m/s turns at a wall within the
// windows' span, which a livelier motion model follows sooner (both measured with
// bench/accuracy on the demo).
constexpr double kDefaultInputLagMs = 1100;
constexpr double kDefaultAccelerationNoise = 2.0;

struct number_setting {
    const char* key;
    double tracking::tracker_settings::*field;
    double min;
};

constexpr number_setting kNumbers[] = {
    {"acceleration_noise", &tracking::tracker_settings::acceleration_noise, 1e-6},
    {"measurement_sigma", &tracking::tracker_settings::measurement_sigma, 1e-6},
    {"gate_sigma", &tracking::tracker_settings::gate_sigma, 0.5},
    {"input_lag_ms", &tracking::tracker_settings::input_lag_ms, 0},
    {"standing_speed", &tracking::tracker_settings::standing_speed, 0},
};

tracking::tracker_settings defaults() {
    tracking::tracker_settings settings;
    settings.input_lag_ms = kDefaultInputLagMs;
    settings.acceleration_noise = kDefaultAccelerationNoise;
    return settings;
}

}  // namespace

nlohmann::ordered_json default_tracking_settings() {
    const tracking::tracker_settings settings = defaults();
    nlohmann::ordered_json object = {{"enabled", true}};
    for (const auto& n : kNumbers) object[n.key] = settings.*n.field;
    return object;
}

tracking_config tracking_config_of(const nlohmann::ordered_json& config) {
    tracking_config out;
    out.tracker = defaults();
    const auto found = config.find("tracking");
    if (found == config.end()) return out;
    const auto& object = *found;
    if (!object.is_object()) {
        console_logger("config")->warn("\"tracking\" is not an object; using its defaults");
        return out;
    }
    if (const auto enabled = object.find("enabled"); enabled != object.end()) {
        if (enabled->is_boolean()) {
            out.enabled = enabled->get<bool>();
        } else {
            console_logger("config")->warn("\"tracking\": \"enabled\" is not true or false");
        }
    }
    for (const auto& n : kNumbers) {
        const auto value = object.find(n.key);
        if (value == object.end()) continue;
        try {
            const double number = real_number(*value, n.key);
            if (number < n.min) throw std::invalid_argument(std::string(n.key) + " is too small");
            out.tracker.*n.field = number;
        } catch (const std::exception& failure) {
            console_logger("config")->warn("\"tracking\": {}; keeping {}", failure.what(),
                                           out.tracker.*n.field);
        }
    }
    return out;
}

}  // namespace app
