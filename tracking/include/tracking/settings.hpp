#pragma once
// The tuning of the tracks: motion model, expected measurement noise, gate and time limits.

#include <cstdint>

namespace tracking {

struct tracker_settings {
    // Spectral density of the white acceleration noise, in m^2/s^3: how hard people and carts
    // change speed or turn. Larger follows turns sooner and smooths less.
    double acceleration_noise = 0.5;
    // One sigma of a solved position, per axis, in metres.
    double measurement_sigma = 0.15;
    // Mahalanobis distance (horizontal) beyond which a position is an outlier.
    double gate_sigma = 3.0;
    // Outliers in a row after which the track starts again at the newest position: the tag
    // really is elsewhere.
    int rejections_to_restart = 10;
    // How far the solved positions trail the tag (their angle windows): the track is reported
    // that far ahead along its velocity.
    double input_lag_ms = 0;
    // The speed (m/s) at which the look-ahead is half of input_lag_ms; it fades in above and out
    // below it, so that the noise of a standing tag's velocity is not carried ahead. 0: always
    // the whole look-ahead.
    double standing_speed = 0.2;
    // A track without positions for this long is no longer reported, and is forgotten after
    // forget_ms.
    double stale_ms = 5000;
    double forget_ms = 60000;
    // The uncertainty of a new track's velocity, one sigma in m/s.
    double initial_speed_sigma = 1.0;
};

}  // namespace tracking
