#include <tracking/imm_track.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <Eigen/LU>

namespace tracking {
namespace {

using vector6 = imm_track::vector6;
using matrix6 = imm_track::matrix6;
using matrix23 = Eigen::Matrix<double, 2, 3>;

// The standing model's velocity: zero, with a variance small enough to keep the covariance
// positive definite.
constexpr double kStillVelocityVariance = 1e-6;
// A model's probability never drops below this, so that it can take over again at once.
constexpr double kLeastProbability = 1e-4;

double noise_of(int model, const tracker_settings& s) {
    switch (model) {
        case kLow:
            return s.low_noise;
        case kMedium:
            return s.medium_noise;
        case kHigh:
            return s.high_noise;
        default:
            return 0;
    }
}

void predict_constant_velocity(vector6& x, matrix6& p, double dt, double q) {
    x.head<3>() += dt * x.tail<3>();
    // P' = F P F^T with F = [I dt*I; 0 I], block by block.
    const Eigen::Matrix3d pp = p.topLeftCorner<3, 3>();
    const Eigen::Matrix3d pv = p.topRightCorner<3, 3>();
    const Eigen::Matrix3d vv = p.bottomRightCorner<3, 3>();
    const Eigen::Matrix3d new_pv = pv + dt * vv;
    p.topLeftCorner<3, 3>() = pp + dt * (pv + pv.transpose()) + dt * dt * vv;
    p.topRightCorner<3, 3>() = new_pv;
    p.bottomLeftCorner<3, 3>() = new_pv.transpose();
    // Discrete white-noise acceleration.
    const double dt2 = dt * dt;
    for (int k = 0; k < 3; ++k) {
        p(k, k) += q * dt2 * dt / 3.0;
        p(k, k + 3) += q * dt2 / 2.0;
        p(k + 3, k) += q * dt2 / 2.0;
        p(k + 3, k + 3) += q * dt;
    }
}

void predict_standing(vector6& x, matrix6& p, double dt, double wander) {
    x.tail<3>().setZero();
    p.topRightCorner<3, 3>().setZero();
    p.bottomLeftCorner<3, 3>().setZero();
    p.bottomRightCorner<3, 3>() = kStillVelocityVariance * Eigen::Matrix3d::Identity();
    for (int k = 0; k < 3; ++k) p(k, k) += wander * dt;
}

double wrapped(double angle) {
    constexpr double kPi = std::numbers::pi;
    angle = std::fmod(angle + kPi, 2 * kPi);
    if (angle < 0) angle += 2 * kPi;
    return angle - kPi;
}

// The line of sight the engine reads from an anchor record: phi about its local z axis from
// local x, theta from local z (the direction (sin t cos p, sin t sin p, cos t) turned by trM),
// predicted for a tag at `r`, with its derivative by r.
struct predicted_sight {
    double phi = 0, theta = 0;
    matrix23 jacobian = matrix23::Zero();
    bool usable = false;
};

predicted_sight predict_sight(const lsq_locator::PosAnchor& anchor, const Eigen::Vector3d& r) {
    predicted_sight out;
    const Eigen::Vector3d d = r - Eigen::Vector3d(anchor.x, anchor.y, anchor.z);
    const Eigen::Vector3d l = anchor.trM.transpose() * d;
    const double rho2 = l(0) * l(0) + l(1) * l(1);
    const double range2 = rho2 + l(2) * l(2);
    if (rho2 < 1e-12 || range2 < 1e-8) return out;
    const double rho = std::sqrt(rho2);
    out.phi = std::atan2(l(1), l(0));
    out.theta = std::atan2(rho, l(2));
    Eigen::Matrix<double, 2, 3> local;
    local << -l(1) / rho2, l(0) / rho2, 0.0, l(0) * l(2) / (rho * range2),
        l(1) * l(2) / (rho * range2), -rho / range2;
    // d l / d r = trM^T.
    out.jacobian = local * anchor.trM.transpose();
    out.usable = true;
    return out;
}

}  // namespace

void imm_track::start(const start_point& at, std::int64_t time_ms,
                      const tracker_settings& settings) {
    vector6 x = vector6::Zero();
    x << at.x, at.y, at.z, 0, 0, 0;
    matrix6 p = matrix6::Zero();
    const double pos = settings.initial_position_sigma * settings.initial_position_sigma;
    const double vel = settings.initial_speed_sigma * settings.initial_speed_sigma;
    for (int k = 0; k < 3; ++k) {
        p(k, k) = pos;
        p(k + 3, k + 3) = vel;
    }
    for (int m = 0; m < kModels; ++m) {
        state_[m] = x;
        covariance_[m] = p;
        probability_[m] = 1.0 / kModels;
    }
    time_ms_ = time_ms;
    combine();
}

void imm_track::predict_to(std::int64_t time_ms, const tracker_settings& settings) {
    if (time_ms <= time_ms_) return;
    const double dt = static_cast<double>(time_ms - time_ms_) / 1000.0;
    time_ms_ = time_ms;

    // Mixing: each model starts from the others' estimates, weighted by the chance that the
    // motion was theirs and switched to it within dt.
    const double stay = std::exp(-settings.switch_rate * dt);
    const double move = (1 - stay) / (kModels - 1);
    std::array<double, kModels> predicted{};
    for (int j = 0; j < kModels; ++j) {
        for (int i = 0; i < kModels; ++i) predicted[j] += (i == j ? stay : move) * probability_[i];
    }
    std::array<vector6, kModels> mixed_x;
    std::array<matrix6, kModels> mixed_p;
    for (int j = 0; j < kModels; ++j) {
        vector6 x = vector6::Zero();
        std::array<double, kModels> weight{};
        for (int i = 0; i < kModels; ++i) {
            weight[i] = (i == j ? stay : move) * probability_[i] / predicted[j];
            x += weight[i] * state_[i];
        }
        matrix6 p = matrix6::Zero();
        for (int i = 0; i < kModels; ++i) {
            const vector6 dx = state_[i] - x;
            p += weight[i] * (covariance_[i] + dx * dx.transpose());
        }
        mixed_x[j] = x;
        mixed_p[j] = p;
    }
    for (int j = 0; j < kModels; ++j) {
        state_[j] = mixed_x[j];
        covariance_[j] = mixed_p[j];
        if (j == kStanding) {
            predict_standing(state_[j], covariance_[j], dt, settings.standing_noise);
        } else {
            predict_constant_velocity(state_[j], covariance_[j], dt, noise_of(j, settings));
        }
        probability_[j] = predicted[j];
    }
    combine();
}

bool imm_track::update(const lsq_locator::PosAnchor& sight, double variance_phi,
                       double variance_theta, double gate2, bearing_fit& fit) {
    const double measured_phi = sight.lm.phi;
    const double measured_theta = sight.lm.theta;
    fit = bearing_fit{};
    const predicted_sight mixture = predict_sight(sight, mixed_state_.head<3>());
    if (!mixture.usable) return false;
    const Eigen::Matrix3d mixed_pp = mixed_covariance_.topLeftCorner<3, 3>();
    const Eigen::Matrix2d mixture_s = mixture.jacobian * mixed_pp * mixture.jacobian.transpose();
    fit.phi_residual = wrapped(measured_phi - mixture.phi);
    fit.theta_residual = measured_theta - mixture.theta;
    fit.phi_prediction_variance = mixture_s(0, 0);
    fit.theta_prediction_variance = mixture_s(1, 1);
    fit.usable = true;

    std::array<predicted_sight, kModels> sights;
    std::array<Eigen::Matrix2d, kModels> s;
    std::array<Eigen::Vector2d, kModels> innovation;
    std::array<double, kModels> distance2{};
    double least = INFINITY;
    for (int m = 0; m < kModels; ++m) {
        sights[m] = predict_sight(sight, state_[m].head<3>());
        if (!sights[m].usable) return false;
        const Eigen::Matrix3d pp = covariance_[m].topLeftCorner<3, 3>();
        s[m] = sights[m].jacobian * pp * sights[m].jacobian.transpose();
        s[m](0, 0) += variance_phi;
        s[m](1, 1) += variance_theta;
        innovation[m] << wrapped(measured_phi - sights[m].phi), measured_theta - sights[m].theta;
        distance2[m] = innovation[m].dot(s[m].inverse() * innovation[m]);
        least = std::min(least, distance2[m]);
    }
    fit.distance2 = least;
    if (!(least <= gate2)) return false;

    double total = 0;
    std::array<double, kModels> likelihood{};
    for (int m = 0; m < kModels; ++m) {
        const Eigen::Matrix2d s_inverse = s[m].inverse();
        // K = P H^T S^-1; the bearing sees the position only, so H^T is the jacobian in the
        // position rows.
        const Eigen::Matrix<double, 6, 2> pht =
            covariance_[m].leftCols<3>() * sights[m].jacobian.transpose();
        const Eigen::Matrix<double, 6, 2> gain = pht * s_inverse;
        state_[m] += gain * innovation[m];
        covariance_[m] -= gain * pht.transpose();
        covariance_[m] = (covariance_[m] + covariance_[m].transpose()) / 2;
        const double det = std::max(s[m].determinant(), 1e-300);
        likelihood[m] = std::exp(-0.5 * std::min(distance2[m], 700.0)) / std::sqrt(det);
        total += likelihood[m] * probability_[m];
    }
    if (total > 0 && std::isfinite(total)) {
        double sum = 0;
        for (int m = 0; m < kModels; ++m) {
            probability_[m] = std::max(likelihood[m] * probability_[m] / total, kLeastProbability);
            sum += probability_[m];
        }
        for (double& p : probability_) p /= sum;
    }
    combine();
    return true;
}

void imm_track::combine() {
    mixed_state_.setZero();
    for (int m = 0; m < kModels; ++m) mixed_state_ += probability_[m] * state_[m];
    mixed_covariance_.setZero();
    for (int m = 0; m < kModels; ++m) {
        const vector6 dx = state_[m] - mixed_state_;
        mixed_covariance_ += probability_[m] * (covariance_[m] + dx * dx.transpose());
    }
}

track_snapshot imm_track::snapshot(const tracker_settings& settings) const {
    track_snapshot s;
    const vector6& x = mixed_state_;
    const matrix6& p = mixed_covariance_;
    s.x = x(0);
    s.y = x(1);
    s.z = x(2);
    s.vx = x(3);
    s.vy = x(4);
    s.vz = x(5);
    s.pxx = p(0, 0);
    s.pxy = p(0, 1);
    s.pyy = p(1, 1);
    s.pxvx = p(0, 3);
    s.pxvy = p(0, 4);
    s.pyvx = p(1, 3);
    s.pyvy = p(1, 4);
    s.vxx = p(3, 3);
    s.vxy = p(3, 4);
    s.vyy = p(4, 4);
    for (int m = kLow; m < kModels; ++m)
        s.acceleration_noise += probability_[m] * noise_of(m, settings);
    s.wander_noise = probability_[kStanding] * settings.standing_noise;
    s.time_ms = time_ms_;
    return s;
}

}  // namespace tracking
