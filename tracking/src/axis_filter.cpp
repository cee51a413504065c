#include <tracking/axis_filter.hpp>

namespace tracking {

void axis_filter::start(double position, double position_variance, double velocity_variance) {
    state_ << position, 0.0;
    covariance_ << position_variance, 0.0, 0.0, velocity_variance;
}

void axis_filter::predict(double dt, double q) {
    if (dt <= 0) return;
    Eigen::Matrix2d f;
    f << 1.0, dt, 0.0, 1.0;
    // Discrete white-noise acceleration model.
    Eigen::Matrix2d noise;
    const double dt2 = dt * dt;
    noise << q * dt2 * dt / 3.0, q * dt2 / 2.0, q * dt2 / 2.0, q * dt;
    state_ = f * state_;
    covariance_ = f * covariance_ * f.transpose() + noise;
}

void axis_filter::correct(double measured, double r) {
    const double s = innovation_variance(r);
    const Eigen::Vector2d gain = covariance_.col(0) / s;
    state_ += gain * innovation(measured);
    // Joseph form keeps the covariance symmetric and positive under rounding.
    Eigen::Matrix2d i_kh = Eigen::Matrix2d::Identity();
    i_kh.col(0) -= gain;
    covariance_ = i_kh * covariance_ * i_kh.transpose() + r * gain * gain.transpose();
}

double axis_filter::variance_ahead(double ahead) const {
    return covariance_(0, 0) + 2.0 * ahead * covariance_(0, 1) + ahead * ahead * covariance_(1, 1);
}

}  // namespace tracking
