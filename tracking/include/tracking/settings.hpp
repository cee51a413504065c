#pragma once
// The tuning of the tracks: measurement noise, gate, the motion models and the time limits.

#include <cstddef>
#include <cstdint>

namespace tracking {

struct tracker_settings {
    // One sigma of a bearing (azimuth and elevation), in degrees: the starting value of each
    // anchor's noise estimate, which then follows the anchor's own residuals (never below a
    // quarter of this).
    double bearing_sigma_deg = 2.0;
    // Mahalanobis distance of a bearing (two angles) beyond which it is an outlier (a
    // reflection) and moves nothing.
    double gate_sigma = 4.0;
    // The motion models: a standing tag (its position wanders by this much, m^2/s) and three
    // constant-velocity models with white acceleration noise of these densities (m^2/s^3).
    double standing_noise = 1e-6;
    double low_noise = 0.002;
    double medium_noise = 0.5;
    double high_noise = 8.0;
    // How often per second the motion is expected to change from one model to another.
    double switch_rate = 0.1;
    // A track whose bearings have all been rejected for this long (at least
    // rejections_to_restart of them) starts again at the tag's newest solved position: the tag
    // really is elsewhere. Bursts of outliers from some anchors never restart it while others
    // are accepted.
    double restart_ms = 1500;
    int rejections_to_restart = 20;
    // A track without bearings for this long is no longer reported, and is forgotten after
    // forget_ms.
    double stale_ms = 5000;
    double forget_ms = 60000;
    // The uncertainty of a new track: position (m) and speed (m/s), one sigma.
    double initial_position_sigma = 1.0;
    double initial_speed_sigma = 1.0;
    // The most tracks kept; a new tag beyond it makes the tracks heard longest ago go first.
    std::size_t max_tracks = 10000;
};

}  // namespace tracking
