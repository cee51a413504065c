// The fit works on the residuals (measured minus seen) of both angles of every bearing, in
// degrees. Each iteration linearises them by forward differences, weighs each residual by the
// Huber loss (quadratic up to kHuberDeg, linear beyond, so reflections pull with a bounded force),
// and takes a Levenberg-Marquardt step scaled by the normal matrix's diagonal, which keeps metres
// and degrees comparable. A step is kept only when it lowers the robust cost.
//
// Two checks name a set of points that cannot fix the pose: points that all lie in one direction
// from the anchor, and, after the fit, a normal matrix whose scaled smallest eigenvalue is lost
// in rounding (the chosen values trade off against each other, such as an anchor that may turn
// about a line through all the points).
#include "app/calibration/pose_fit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <Eigen/Dense>
#include <df_report/azimuth.hpp>
#include <nlohmann/json.hpp>

#include "app/pipeline/calculation.hpp"

namespace app::calibration {
namespace {

constexpr double kHuberDeg = 2.0;
constexpr int kMaxIterations = 200;
constexpr double kMinSpreadDeg = 2.0;
constexpr double kMinScaledEigen = 1e-8;
constexpr double kDegree = std::numbers::pi / 180.0;

double degrees(double radians) {
    return radians / kDegree;
}

// The rotation that the position calculation gives an anchor of this pose.
Eigen::Matrix3d rotation_of(const anchor_pose& pose) {
    const nlohmann::ordered_json config = {{"x", pose.x},
                                           {"y", pose.y},
                                           {"z", pose.z},
                                           {"azimuthAngle", pose.heading},
                                           {"tiltAngle", pose.tilt}};
    return make_pos_anchor(config, 0, 90).trM;
}

// The calculation's line of sight is (cos V cos H, -cos V sin H, sin V) in the anchor's frame.
seen_angles seen_in_frame(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& offset) {
    const Eigen::Vector3d local = rotation.transpose() * offset;
    double azimuth = degrees(std::atan2(-local.y(), local.x()));
    // The report's correction folds what lies behind the anchor back into [-90, 90].
    if (azimuth > 90) azimuth = 180 - azimuth;
    if (azimuth < -90) azimuth = -180 - azimuth;
    const double elevation = degrees(std::atan2(local.z(), std::hypot(local.x(), local.y())));
    return {azimuth, elevation};
}

Eigen::Vector3d position_of(const anchor_pose& pose) {
    return {pose.x, pose.y, pose.z};
}

// The fitted values as a vector, in the order heading, tilt, x, y, z (those chosen).
Eigen::VectorXd parameters(const anchor_pose& pose, const fit_choice& choice) {
    Eigen::VectorXd p(choice.count());
    int k = 0;
    if (choice.heading) p[k++] = pose.heading;
    if (choice.tilt) p[k++] = pose.tilt;
    if (choice.position) {
        p[k++] = pose.x;
        p[k++] = pose.y;
        p[k++] = pose.z;
    }
    return p;
}

anchor_pose pose_of(const Eigen::VectorXd& p, anchor_pose pose, const fit_choice& choice) {
    int k = 0;
    if (choice.heading) pose.heading = p[k++];
    if (choice.tilt) pose.tilt = p[k++];
    if (choice.position) {
        pose.x = p[k++];
        pose.y = p[k++];
        pose.z = p[k++];
    }
    return pose;
}

// Forward-difference steps: a ten-thousandth of a degree, a hundredth of a millimetre.
Eigen::VectorXd difference_steps(const fit_choice& choice) {
    Eigen::VectorXd h(choice.count());
    int k = 0;
    if (choice.heading) h[k++] = 1e-4;
    if (choice.tilt) h[k++] = 1e-4;
    if (choice.position) h.segment(k, 3).setConstant(1e-5);
    return h;
}

void residuals(const anchor_pose& pose, const std::vector<observation>& observations,
               Eigen::VectorXd& out) {
    const Eigen::Matrix3d rotation = rotation_of(pose);
    const Eigen::Vector3d at = position_of(pose);
    out.resize(static_cast<Eigen::Index>(2 * observations.size()));
    for (std::size_t i = 0; i < observations.size(); ++i) {
        const observation& o = observations[i];
        const seen_angles seen = seen_in_frame(rotation, o.truth - at);
        out[static_cast<Eigen::Index>(2 * i)] = o.azimuth - seen.azimuth;
        out[static_cast<Eigen::Index>(2 * i + 1)] = o.elevation - seen.elevation;
    }
}

double huber_cost(const Eigen::VectorXd& r) {
    double cost = 0;
    for (const double value : r) {
        const double a = std::fabs(value);
        cost += a <= kHuberDeg ? 0.5 * a * a : kHuberDeg * (a - 0.5 * kHuberDeg);
    }
    return cost;
}

double rms_deg(const Eigen::VectorXd& r) {
    if (r.size() == 0) return 0;
    return std::sqrt(r.squaredNorm() / static_cast<double>(r.size() / 2));
}

// The widest angle between the directions from `from` to the points.
double direction_spread_deg(const Eigen::Vector3d& from,
                            const std::vector<observation>& observations) {
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const auto& o : observations) mean += (o.truth - from).normalized();
    if (mean.norm() < 1e-9) return 180;
    mean.normalize();
    double widest = 0;
    for (const auto& o : observations) {
        const double cosine = std::clamp((o.truth - from).normalized().dot(mean), -1.0, 1.0);
        widest = std::max(widest, degrees(std::acos(cosine)));
    }
    return widest;
}

bool finite(const Eigen::VectorXd& v) {
    return v.allFinite();
}

}  // namespace

seen_angles angles_seen(const anchor_pose& pose, const Eigen::Vector3d& point) {
    return seen_in_frame(rotation_of(pose), point - position_of(pose));
}

seen_angles whole_degree_middle(double azimuth, double elevation) {
    const auto middle = [](double whole) {
        return whole + (whole > 0 ? 0.5 : whole < 0 ? -0.5 : 0);
    };
    // The raw azimuth the correction started from: sin(raw) = sin(corrected) cos(elevation).
    const double raw =
        std::round(degrees(std::asin(std::sin(azimuth * kDegree) * std::cos(elevation * kDegree))));
    const double el = middle(elevation);
    return {df_report::make_phi(middle(raw), el), el};
}

fit_result fit_pose(const anchor_pose& before, const std::vector<observation>& observations,
                    const fit_choice& choice) {
    fit_result result;
    result.samples = observations.size();
    Eigen::VectorXd r;
    residuals(before, observations, r);
    result.rms_deg_before = rms_deg(r);
    if (choice.count() == 0) {
        result.failure = "nothing to fit";
        return result;
    }
    if (observations.size() < kMinFitSamples) {
        result.failure = "too few samples (" + std::to_string(observations.size()) + ", at least " +
                         std::to_string(kMinFitSamples) + " needed)";
        return result;
    }
    if (direction_spread_deg(position_of(before), observations) < kMinSpreadDeg) {
        result.failure = "degenerate set of points: all lie on one line from the anchor";
        return result;
    }

    const Eigen::Index n = r.size();
    const int k = choice.count();
    const Eigen::VectorXd h = difference_steps(choice);
    Eigen::VectorXd p = parameters(before, choice);
    double cost = huber_cost(r);
    double lambda = 1e-3;
    bool converged = false;
    Eigen::MatrixXd jacobian(n, k);
    Eigen::VectorXd shifted;
    Eigen::VectorXd trial_r;
    Eigen::MatrixXd normal(k, k);
    int iteration = 0;
    for (; iteration < kMaxIterations && !converged; ++iteration) {
        for (int j = 0; j < k; ++j) {
            Eigen::VectorXd q = p;
            q[j] += h[j];
            residuals(pose_of(q, before, choice), observations, shifted);
            jacobian.col(j) = (shifted - r) / h[j];
        }
        Eigen::VectorXd weight(n);
        for (Eigen::Index i = 0; i < n; ++i) {
            const double a = std::fabs(r[i]);
            weight[i] = a <= kHuberDeg ? 1.0 : kHuberDeg / a;
        }
        normal = jacobian.transpose() * weight.asDiagonal() * jacobian;
        const Eigen::VectorXd gradient =
            jacobian.transpose() * (weight.array() * r.array()).matrix();
        bool stepped = false;
        while (!stepped) {
            Eigen::MatrixXd damped = normal;
            damped.diagonal() += lambda * normal.diagonal().cwiseMax(1e-12);
            const Eigen::VectorXd step = damped.ldlt().solve(-gradient);
            if (!finite(step)) {
                lambda *= 10;
            } else {
                const Eigen::VectorXd trial = p + step;
                residuals(pose_of(trial, before, choice), observations, trial_r);
                const double trial_cost = huber_cost(trial_r);
                if (std::isfinite(trial_cost) && trial_cost <= cost) {
                    const double gain = cost - trial_cost;
                    p = trial;
                    r.swap(trial_r);
                    cost = trial_cost;
                    lambda = std::max(lambda / 3, 1e-12);
                    stepped = true;
                    converged = (step.cwiseAbs().array() < 1e-7).all() ||
                                gain <= 1e-14 * std::max(cost, 1e-300);
                    continue;
                }
                lambda *= 4;
            }
            // No step lowers the cost any more: a minimum to the precision of the residuals.
            if (lambda > 1e12) {
                converged = gradient.cwiseAbs().maxCoeff() <= 1e-6 * (1 + cost);
                break;
            }
        }
        if (!stepped) break;
    }
    result.iterations = iteration;
    if (!converged || !finite(p)) {
        result.failure = "the fit did not converge";
        return result;
    }
    // Scaled to a unit diagonal, the normal matrix's eigenvalues say how well the points fix each
    // combination of the chosen values.
    Eigen::MatrixXd plain = jacobian.transpose() * jacobian;
    const Eigen::VectorXd scale = plain.diagonal().cwiseMax(1e-300).cwiseSqrt().cwiseInverse();
    plain = scale.asDiagonal() * plain * scale.asDiagonal();
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(plain, Eigen::EigenvaluesOnly);
    if (eigen.eigenvalues().minCoeff() < kMinScaledEigen * eigen.eigenvalues().maxCoeff()) {
        result.failure = "degenerate set of points: they do not fix the anchor's pose";
        return result;
    }
    anchor_pose after = pose_of(p, before, choice);
    after.heading = std::fmod(after.heading, 360.0);
    if (after.heading < 0) after.heading += 360.0;
    result.after = after;
    result.rms_deg_after = rms_deg(r);
    return result;
}

}  // namespace app::calibration
