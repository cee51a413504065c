#pragma once
// configured_pose: an anchor configuration read once, when it is set, into the numbers the
// reading loop and the calculation pass use. A configuration the browser may set is accepted as
// it is; a missing or unreadable key is kept as the error that reading it gave, and raised where
// that key is needed (the limits at each report, the pose in each pass), with the same message.

#include <exception>
#include <optional>

#include <lsq_locator/lsq_locator.hpp>
#include <nlohmann/json.hpp>

namespace app {

// Floor levels run from -kMaxFloorLevel to kMaxFloorLevel.
inline constexpr int kMaxFloorLevel = 200;

struct configured_pose {
    // "angleMin" and "angleMax" as angle_limit makes them.
    int angle_min = 0;
    int angle_max = 0;
    // "azimuthAngle" and "tiltAngle" as stored, which the result records echo.
    nlohmann::ordered_json azimuth_stored;
    nlohmann::ordered_json tilt_stored;
    double x = 0;
    double y = 0;
    double z = 0;
    double azimuth = 0;
    double tilt = 0;
    // The level of the floor the anchor stands on ("floor", 0 when absent or not a whole
    // number); its x, y, z are in that floor's frame.
    int floor = 0;
    // The floor-plan engine input looking along (H, V) = (0, 90) (position, weight 1, rotations
    // [azimuth, -tilt] about ["z", "y"] and their matrix); none when position_error is set.
    std::optional<lsq_locator::PosAnchor> input;

    // The first failure reading the limits ("angleMin", then "angleMax").
    std::exception_ptr limits_error;
    // The first failure finding the stored "azimuthAngle", then "tiltAngle".
    std::exception_ptr stored_error;
    // The first failure reading "x", "y", "z", "azimuthAngle", "tiltAngle" as numbers.
    std::exception_ptr position_error;
    // The failure reading "tiltAngle" as a number (a cloud anchor's only configured number).
    std::exception_ptr tilt_error;

    // Throws the failure, if any.
    void check_limits() const {
        if (limits_error) std::rethrow_exception(limits_error);
    }
    void check_stored() const {
        if (stored_error) std::rethrow_exception(stored_error);
    }
    void check_position() const {
        if (position_error) std::rethrow_exception(position_error);
    }
    void check_tilt() const {
        if (tilt_error) std::rethrow_exception(tilt_error);
    }
};

// Reads `config` (any JSON value; one that is no object lacks every key); never throws for its
// content.
configured_pose read_configured_pose(const nlohmann::ordered_json& config);

// The value under `key`. Throws std::runtime_error naming the key when there is none.
const nlohmann::ordered_json& stored_value(const nlohmann::ordered_json& config, const char* key);

// An "angleMin"/"angleMax" value as a whole number of degrees, truncated toward zero; it may be a
// number or decimal text ("-60", "60.5"). Throws std::runtime_error for anything else.
int angle_limit(const nlohmann::ordered_json& value);

}  // namespace app
