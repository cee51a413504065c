#include "app/site/coverage.hpp"

#include <stdexcept>
#include <string>

namespace app {
namespace {

std::int64_t positive_whole(const nlohmann::ordered_json& config, const char* key,
                            std::int64_t absent) {
    const auto found = config.find(key);
    if (found == config.end()) return absent;
    if (!found->is_number_integer() || found->get<std::int64_t>() <= 0) {
        throw std::runtime_error(std::string("config.json: \"") + key +
                                 "\" is not a positive whole number");
    }
    return found->get<std::int64_t>();
}

}  // namespace

void add_default_coverage_settings(nlohmann::ordered_json& config) {
    const coverage_settings defaults;
    config["solve_with"] = defaults.all_anchors ? "all_anchors" : "heard";
    config["angle_max_age_ms"] = defaults.max_age_ms.load();
    config["min_anchors"] = defaults.min_anchors.load();
    config["floor_switch_ms"] = defaults.floor_switch_ms.load();
}

void copy_coverage_settings(const nlohmann::ordered_json& config, coverage_settings& settings) {
    const coverage_settings defaults;
    const auto solve_with = config.find("solve_with");
    if (solve_with == config.end()) {
        settings.all_anchors = defaults.all_anchors.load();
    } else if (*solve_with == "heard" || *solve_with == "all_anchors") {
        settings.all_anchors = *solve_with == "all_anchors";
    } else {
        throw std::runtime_error(
            "config.json: \"solve_with\" is neither \"heard\" nor \"all_anchors\"");
    }
    settings.max_age_ms = positive_whole(config, "angle_max_age_ms", defaults.max_age_ms);
    const auto switch_ms = config.find("floor_switch_ms");
    if (switch_ms == config.end()) {
        settings.floor_switch_ms = defaults.floor_switch_ms.load();
    } else if (switch_ms->is_number_integer() && switch_ms->get<std::int64_t>() >= 0) {
        settings.floor_switch_ms = switch_ms->get<std::int64_t>();
    } else {
        throw std::runtime_error(
            "config.json: \"floor_switch_ms\" is not a whole number of at least 0");
    }
    settings.min_anchors = static_cast<std::size_t>(
        positive_whole(config, "min_anchors", static_cast<std::int64_t>(defaults.min_anchors)));
}

}  // namespace app
