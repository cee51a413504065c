#pragma once
// One axis of a constant-velocity Kalman filter: position and velocity with their covariance.
// The axes of a track are independent because the motion noise is isotropic and the measurement
// noise diagonal, so three 2-state filters give the same estimate as one 6-state filter at a
// fraction of the cost.

#include <Eigen/Core>

namespace tracking {

class axis_filter {
  public:
    void start(double position, double position_variance, double velocity_variance);
    // Moves the state dt seconds on; the covariance grows by the acceleration noise q (m^2/s^3).
    void predict(double dt, double q);
    // The innovation of a measurement and its variance, before it is applied.
    double innovation(double measured) const { return measured - state_(0); }
    double innovation_variance(double r) const { return covariance_(0, 0) + r; }
    void correct(double measured, double r);

    double position() const { return state_(0); }
    double velocity() const { return state_(1); }
    // Position and its variance `ahead` seconds along the velocity, without changing the state.
    double position_ahead(double ahead) const { return state_(0) + ahead * state_(1); }
    double variance_ahead(double ahead) const;

  private:
    Eigen::Vector2d state_ = Eigen::Vector2d::Zero();
    Eigen::Matrix2d covariance_ = Eigen::Matrix2d::Identity();
};

}  // namespace tracking
