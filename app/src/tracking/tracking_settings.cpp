#include "app/tracking/tracking_settings.hpp"

#include <stdexcept>
#include <string>

#include "app/config_number.hpp"
#include "app/logging.hpp"

namespace app {
namespace {

struct number_setting {
    const char* key;
    double tracking::tracker_settings::*field;
    double min;
};

constexpr number_setting kNumbers[] = {
    {"bearing_sigma", &tracking::tracker_settings::bearing_sigma_deg, 0.01},
    {"gate_sigma", &tracking::tracker_settings::gate_sigma, 0.5},
};

constexpr const char* kRoundingKey = "angle_rounding";
constexpr const char* kDefaultRounding = "simulator";
constexpr const char* kPositionsKey = "positions";
constexpr const char* kDefaultPositions = "filtered";

}  // namespace

nlohmann::ordered_json default_tracking_settings() {
    const tracking::tracker_settings settings;
    nlohmann::ordered_json object = {{"enabled", true}};
    for (const auto& n : kNumbers) object[n.key] = settings.*n.field;
    object[kRoundingKey] = kDefaultRounding;
    object[kPositionsKey] = kDefaultPositions;
    return object;
}

tracking_config tracking_config_of(const nlohmann::ordered_json& config) {
    tracking_config out;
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
    if (const auto rule = object.find(kRoundingKey); rule != object.end()) {
        const auto parsed =
            rule->is_string() ? angle_rounding_of(rule->get<std::string>()) : std::nullopt;
        if (parsed) {
            out.rounding = *parsed;
        } else {
            console_logger("config")->warn(
                "\"tracking\": \"{}\" is not \"simulator\", \"truncate\", \"floor\", \"round\" "
                "or \"exact\"; keeping \"{}\"",
                kRoundingKey, kDefaultRounding);
        }
    }
    if (const auto stream = object.find(kPositionsKey); stream != object.end()) {
        if (stream->is_string() && (*stream == "filtered" || *stream == "tracked")) {
            out.publish_tracked = *stream == "tracked";
        } else {
            console_logger("config")->warn(
                "\"tracking\": \"{}\" is not \"filtered\" or \"tracked\"; keeping \"{}\"",
                kPositionsKey, kDefaultPositions);
        }
    }
    return out;
}

}  // namespace app
