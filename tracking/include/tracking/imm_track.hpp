#pragma once
// The track of one tag: an interacting multiple model (IMM) filter over its bearings.
//
// Four models run side by side on the same state (position and velocity, metres in the plan
// frame): a standing tag, and constant-velocity motion with low, medium and high acceleration
// noise (straight walking, changes of pace, turns). Before each bearing the models are mixed by
// the chance that the motion switched since the last one, then each is moved on to the
// bearing's time. Each bearing is an azimuth and an elevation seen from one anchor's pose; it is
// gated on its own (its two angles' Mahalanobis distance under the model that expects it best),
// so one anchor's reflection moves nothing, and otherwise corrects every model by an extended
// Kalman update. The models' probabilities follow how well each predicted it. The estimate is the
// models' mixture; a standing tag keeps a still, unbiased position while a walking one is
// followed without a fixed look-ahead.

#include <array>
#include <cstdint>

#include <Eigen/Core>

#include <tracking/bearing.hpp>
#include <tracking/settings.hpp>
#include <tracking/track_state.hpp>

namespace tracking {

inline constexpr int kModels = 4;
enum model_index { kStanding = 0, kLow = 1, kMedium = 2, kHigh = 3 };

// How a bearing fitted the track before it was applied.
struct bearing_fit {
    // Measured minus predicted, radians (phi wrapped to +-pi), under the mixture.
    double phi_residual = 0, theta_residual = 0;
    // The prediction's own variance of the two angles (radians squared), under the mixture.
    double phi_prediction_variance = 0, theta_prediction_variance = 0;
    // The smallest Mahalanobis distance squared over the models.
    double distance2 = 0;
    bool usable = false;  // false when the tag is on the anchor (no direction)
};

class imm_track {
  public:
    using vector6 = Eigen::Matrix<double, 6, 1>;
    using matrix6 = Eigen::Matrix<double, 6, 6>;

    void start(const start_point& at, std::int64_t time_ms, const tracker_settings& settings);
    // Mixes the models and moves them on to `time_ms` (a time before the track's own counts as
    // the track's).
    void predict_to(std::int64_t time_ms, const tracker_settings& settings);
    // Gates the bearing (noise variances in radians squared) and, inside the gate, corrects the
    // models with it; returns whether it was taken. `fit` says how it fitted.
    bool update(const lsq_locator::PosAnchor& sight, double variance_phi, double variance_theta,
                double gate2, bearing_fit& fit);

    track_snapshot snapshot(const tracker_settings& settings) const;
    std::int64_t time_ms() const { return time_ms_; }
    const std::array<double, kModels>& probabilities() const { return probability_; }

  private:
    void combine();

    std::array<vector6, kModels> state_;
    std::array<matrix6, kModels> covariance_;
    std::array<double, kModels> probability_{};
    vector6 mixed_state_ = vector6::Zero();
    matrix6 mixed_covariance_ = matrix6::Identity();
    std::int64_t time_ms_ = 0;
};

}  // namespace tracking
