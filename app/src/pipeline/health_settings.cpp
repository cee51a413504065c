#include "app/pipeline/health_settings.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace app {
namespace {

const health_thresholds kDefaults;

double positive_number(const nlohmann::ordered_json& config, const char* key, double absent,
                       const char* unit) {
    const auto found = config.find(key);
    if (found == config.end()) return absent;
    if (!found->is_number() || !std::isfinite(found->get<double>()) || found->get<double>() <= 0) {
        throw std::runtime_error(std::string("config.json: \"") + key +
                                 "\" is not a positive number of " + unit);
    }
    return found->get<double>();
}

double positive_seconds(const nlohmann::ordered_json& config, const char* key, double absent) {
    return positive_number(config, key, absent, "seconds");
}

std::size_t positive_count(const nlohmann::ordered_json& config, const char* key,
                           std::size_t absent) {
    const auto found = config.find(key);
    if (found == config.end()) return absent;
    if (found->is_number_integer() && found->get<std::int64_t>() > 0) {
        return static_cast<std::size_t>(found->get<std::int64_t>());
    }
    throw std::runtime_error(std::string("config.json: \"") + key +
                             "\" is not a positive whole number");
}

}  // namespace

void add_default_health_settings(nlohmann::ordered_json& config) {
    // The defaults are whole seconds and are written as such ("5", not "5.0").
    const auto whole = [](double seconds) { return static_cast<std::int64_t>(seconds); };
    config["anchor_silent_s"] = whole(kDefaults.anchor_silent_s);
    config["tag_stale_s"] = whole(kDefaults.tag_stale_s);
    config["tag_lost_s"] = whole(kDefaults.tag_lost_s);
    config["tag_forget_s"] = whole(kDefaults.tag_forget_s);
    config["max_tags"] = kDefaults.max_tags.load();
    config["max_scan_anchors"] = kDefaults.max_scan_anchors.load();
    config["calibration_alert_deg"] = whole(kDefaults.calibration_alert_deg);
}

void copy_health_settings(const nlohmann::ordered_json& config, health_thresholds& settings) {
    settings.anchor_silent_s =
        positive_seconds(config, "anchor_silent_s", kDefaults.anchor_silent_s);
    settings.tag_stale_s = positive_seconds(config, "tag_stale_s", kDefaults.tag_stale_s);
    settings.tag_lost_s = positive_seconds(config, "tag_lost_s", kDefaults.tag_lost_s);
    settings.tag_forget_s = positive_seconds(config, "tag_forget_s", kDefaults.tag_forget_s);
    settings.max_tags = positive_count(config, "max_tags", kDefaults.max_tags.load());
    settings.max_scan_anchors =
        positive_count(config, "max_scan_anchors", kDefaults.max_scan_anchors.load());
    settings.calibration_alert_deg = positive_number(config, "calibration_alert_deg",
                                                     kDefaults.calibration_alert_deg, "degrees");
}

}  // namespace app
