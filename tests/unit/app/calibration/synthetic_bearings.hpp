#pragma once
// Bearings an anchor of a known true pose would report for a tag at known points: the angles
// through the server's own angle model, Gaussian noise on the raw azimuth and the elevation, both
// cut to whole degrees toward zero as report lines carry them, and the report's azimuth correction
// applied, as the server parses them. Shared by the calibration tests and bench/calibration.

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <df_report/azimuth.hpp>

#include "app/calibration/pose_fit.hpp"

namespace calibration_synthetic {

using app::calibration::anchor_pose;
using app::calibration::observation;

// The report's angles (corrected azimuth, elevation) for a tag at `point`.
inline std::pair<double, double> reported_angles(const anchor_pose& truth,
                                                 const Eigen::Vector3d& point, double noise_deg,
                                                 std::mt19937_64& random) {
    const auto seen = app::calibration::angles_seen(truth, point);
    constexpr double kDegree = std::numbers::pi / 180.0;
    // The raw azimuth is the one whose sine the correction divides by the elevation's cosine.
    double raw =
        std::asin(std::sin(seen.azimuth * kDegree) * std::cos(seen.elevation * kDegree)) / kDegree;
    double elevation = seen.elevation;
    if (noise_deg > 0) {
        std::normal_distribution<double> noise(0.0, noise_deg);
        raw += noise(random);
        elevation += noise(random);
    }
    raw = std::trunc(raw);
    elevation = std::trunc(elevation);
    return {df_report::make_phi(raw, elevation), elevation};
}

// `per_point` reports at each point, as the server reads them (whole-degree middles included).
inline std::vector<observation> observations_at(const anchor_pose& truth,
                                                const std::vector<Eigen::Vector3d>& points,
                                                int per_point, double noise_deg,
                                                std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<observation> out;
    for (const auto& point : points) {
        for (int i = 0; i < per_point; ++i) {
            const auto [azimuth, elevation] = reported_angles(truth, point, noise_deg, random);
            const auto middle = app::calibration::whole_degree_middle(azimuth, elevation);
            out.push_back({middle.azimuth, middle.elevation, point});
        }
    }
    return out;
}

// The angle between two headings, in degrees (0 to 180).
inline double heading_difference(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180 ? 360 - d : d;
}

}  // namespace calibration_synthetic
