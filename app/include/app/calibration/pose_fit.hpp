#pragma once
// Fitting one anchor's pose to the bearings under which it saw a tag at known points: robust
// (Huber) Levenberg-Marquardt over the azimuth and elevation residuals, in degrees, of the
// chosen pose values. The angles an anchor would report for a point come from the same
// rotations and line of sight as the position calculation's (make_pos_anchor), inverted.

#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>

namespace app::calibration {

// An anchor's pose in the floor-plan frame: metres, and "azimuthAngle" / "tiltAngle" in degrees.
struct anchor_pose {
    double x = 0, y = 0, z = 0;
    double heading = 0;
    double tilt = 0;
};

// Which pose values a fit may change.
struct fit_choice {
    bool heading = true;
    bool tilt = true;
    bool position = true;  // x, y and z
    int count() const { return (heading ? 1 : 0) + (tilt ? 1 : 0) + (position ? 3 : 0); }
};

// One bearing with the point where the tag was when the anchor took it.
struct observation {
    double azimuth = 0;    // degrees, as the calculation reads it (the report's corrected azimuth)
    double elevation = 0;  // degrees
    Eigen::Vector3d truth = Eigen::Vector3d::Zero();
};

// The azimuth (folded into [-90, 90], as the report's correction gives it) and elevation in
// degrees under which an anchor at `pose` sees `point`.
struct seen_angles {
    double azimuth = 0;
    double elevation = 0;
};
seen_angles angles_seen(const anchor_pose& pose, const Eigen::Vector3d& point);

// A bearing taken from a report whose angles are whole degrees cut toward zero (as report lines
// are written): the middle of the degree each stands for, the azimuth corrected again with it.
// `azimuth` is the report's corrected azimuth, `elevation` its elevation.
seen_angles whole_degree_middle(double azimuth, double elevation);

struct fit_result {
    // Empty when the fit failed; `failure` then says why ("too few samples", ...).
    std::optional<anchor_pose> after;
    std::string failure;
    double rms_deg_before = 0;  // root mean square of each bearing's angular miss
    double rms_deg_after = 0;
    std::size_t samples = 0;
    int iterations = 0;
};

// Bearings below this many make no fit.
inline constexpr std::size_t kMinFitSamples = 20;

// Fits the `choice` values of `before` to `observations`.
fit_result fit_pose(const anchor_pose& before, const std::vector<observation>& observations,
                    const fit_choice& choice);

}  // namespace app::calibration
