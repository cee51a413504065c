#pragma once
// One report as a bearing for the tracker: the anchor's pose with the line of sight of the
// report's azimuth and elevation, the way the calculation pass builds its engine inputs, after
// taking out what the anchors' whole degrees do to the angles.
//
// Anchors report whole degrees. How they get there is the "angle_rounding" setting:
//   "simulator" (default): as anchorsim does: the acute angle between the line of sight and the
//       plan's x axis is truncated towards that axis, and the elevation towards the horizon;
//   "truncate": both reported angles towards zero;
//   "floor": both downwards;
//   "round": both to the nearest;
//   "exact": the angles are taken as they come.
// A truncated or floored angle is half a degree short on average: it gets that half degree back
// (an angle truncated to 0 came from anywhere within a degree either side and is left). Every
// rule but "exact" adds the rounding's variance, 1/12 square degree (1/3 for the zero of a
// truncation), so that a standing tag is not pulled aside and its error is stated honestly.

#include <optional>
#include <string_view>

#include <lsq_locator/lsq_locator.hpp>

#include "app/anchors/anchor_pose.hpp"

namespace app {

enum class angle_rounding { simulator, truncate, floor, round, exact };

// "simulator", "truncate", "floor", "round" or "exact"; nothing for another text.
std::optional<angle_rounding> angle_rounding_of(std::string_view text);

struct unrounded_angles {
    double azimuth = 0, elevation = 0;                    // degrees, as the calculation reads them
    double azimuth_variance = 0, elevation_variance = 0;  // square degrees
};

// The reported azimuth and elevation (degrees, after clamping) corrected for `rule`;
// `heading` is the anchor's configured "azimuthAngle".
unrounded_angles unrounded(angle_rounding rule, double azimuth, double elevation, double heading);

struct report_sight {
    lsq_locator::PosAnchor sight;
    double variance_phi = 0, variance_theta = 0;  // radians squared
};

// The bearing of a report by an anchor placed by `pose`; nothing when the pose has no usable
// position.
std::optional<report_sight> report_bearing(const configured_pose& pose, double azimuth,
                                           double elevation, angle_rounding rule);

}  // namespace app
