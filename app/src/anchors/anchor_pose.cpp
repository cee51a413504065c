#include "app/anchors/anchor_pose.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "app/config_number.hpp"

namespace app {
namespace {

int truncated_degrees(double value) {
    if (!std::isfinite(value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max()) {
        throw std::runtime_error("angle limit out of range");
    }
    return static_cast<int>(std::trunc(value));
}

// Runs `read` and keeps its failure in `error` unless an earlier read of the group failed.
template <typename Read>
void keep_first_failure(std::exception_ptr& error, Read read) {
    if (error) return;
    try {
        read();
    } catch (...) {
        error = std::current_exception();
    }
}

}  // namespace

const nlohmann::ordered_json& stored_value(const nlohmann::ordered_json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end()) {
        throw std::runtime_error(std::string("anchor configuration has no \"") + key + "\"");
    }
    return *found;
}

int angle_limit(const nlohmann::ordered_json& value) {
    if (value.is_number()) return truncated_degrees(value.get<double>());
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        double number = 0;
        const char* begin = text.data();
        const char* end = begin + text.size();
        if (begin != end && *begin == '+') ++begin;
        const auto [stop, error] = std::from_chars(begin, end, number);
        if (error == std::errc() && stop == end) return truncated_degrees(number);
    }
    throw std::runtime_error("angle limit is no number: " + value.dump());
}

configured_pose read_configured_pose(const nlohmann::ordered_json& config) {
    configured_pose pose;
    keep_first_failure(pose.limits_error, [&] {
        pose.angle_min = angle_limit(stored_value(config, "angleMin"));
        pose.angle_max = angle_limit(stored_value(config, "angleMax"));
    });
    keep_first_failure(pose.stored_error, [&] {
        pose.azimuth_stored = stored_value(config, "azimuthAngle");
        pose.tilt_stored = stored_value(config, "tiltAngle");
    });
    keep_first_failure(pose.position_error, [&] {
        pose.x = config_number(config, "x");
        pose.y = config_number(config, "y");
        pose.z = config_number(config, "z");
        pose.azimuth = config_number(config, "azimuthAngle");
        pose.tilt = config_number(config, "tiltAngle");
        pose.input = lsq_locator::PosAnchor(pose.x, pose.y, pose.z, 1, {pose.azimuth, -pose.tilt},
                                            {"z", "y"}, -0.0, 0.0);
    });
    keep_first_failure(pose.tilt_error, [&] { pose.tilt = config_number(config, "tiltAngle"); });
    if (const auto floor = config.find("floor");
        floor != config.end() && floor->is_number_integer()) {
        const auto level = floor->get<std::int64_t>();
        if (level >= -kMaxFloorLevel && level <= kMaxFloorLevel)
            pose.floor = static_cast<int>(level);
    }
    return pose;
}

}  // namespace app
