#include "app/tracking/report_bearing.hpp"

#include <cmath>
#include <numbers>

#include "app/pipeline/calculation.hpp"

namespace app {
namespace {

constexpr double kRoundingVariance = 1.0 / 12;
// A truncation sends everything within a degree either side of zero to zero.
constexpr double kZeroBinVariance = 1.0 / 3;
constexpr double kRadians = std::numbers::pi / 180.0;

struct corrected {
    double value;
    double variance;
};

// A value truncated towards zero: half a degree back away from zero.
corrected untruncated(double value) {
    if (std::abs(value) < 0.5) return {value, kZeroBinVariance};
    return {value + (value > 0 ? 0.5 : -0.5), kRoundingVariance};
}

}  // namespace

std::optional<angle_rounding> angle_rounding_of(std::string_view text) {
    if (text == "simulator") return angle_rounding::simulator;
    if (text == "truncate") return angle_rounding::truncate;
    if (text == "floor") return angle_rounding::floor;
    if (text == "round") return angle_rounding::round;
    if (text == "exact") return angle_rounding::exact;
    return std::nullopt;
}

unrounded_angles unrounded(angle_rounding rule, double azimuth, double elevation, double heading) {
    switch (rule) {
        case angle_rounding::exact:
            return {azimuth, elevation, 0, 0};
        case angle_rounding::round:
            return {azimuth, elevation, kRoundingVariance, kRoundingVariance};
        case angle_rounding::floor:
            return {azimuth + 0.5, elevation + 0.5, kRoundingVariance, kRoundingVariance};
        case angle_rounding::truncate: {
            const corrected a = untruncated(azimuth);
            const corrected e = untruncated(elevation);
            return {a.value, e.value, a.variance, e.variance};
        }
        case angle_rounding::simulator:
            break;
    }
    // The line of sight's bearing on the plan (from +x towards +y) is the heading minus the
    // azimuth; its signed angle from the nearer direction of the x axis is what was truncated.
    const double bearing = heading - azimuth;
    const double from_axis = bearing - 180.0 * std::round(bearing / 180.0);
    const corrected a = untruncated(from_axis);
    const corrected e = untruncated(elevation);
    return {azimuth - (a.value - from_axis), e.value, a.variance, e.variance};
}

std::optional<report_sight> report_bearing(const configured_pose& pose, double azimuth,
                                           double elevation, angle_rounding rule) {
    if (!pose.input || pose.position_error) return std::nullopt;
    const unrounded_angles angles = unrounded(rule, azimuth, elevation, pose.azimuth);
    const lsq_locator::PosAnchor& placed = *pose.input;
    report_sight out{lsq_locator::PosAnchor(placed.x, placed.y, placed.z, placed.w, {}, {}, 0, 0)};
    out.sight.trM = placed.trM;
    out.sight.lm = line_of_sight(angles.azimuth, angles.elevation);
    out.variance_phi = angles.azimuth_variance * kRadians * kRadians;
    out.variance_theta = angles.elevation_variance * kRadians * kRadians;
    return out;
}

}  // namespace app
