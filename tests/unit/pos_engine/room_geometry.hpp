#pragma once
// Builds PosAnchor records the way the server does for an anchor that sees a known point:
// orientation Rz(heading) * Ry(-tilt), phi = -azimuth, theta = 90 - elevation (degrees).

#include <array>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "lsq_locator/lsq_locator.hpp"

namespace pos_engine_test {

inline constexpr double kDegrees = 180.0 / std::numbers::pi;

struct Mounting {
    Eigen::Vector3d position;
    double heading_deg;
    double tilt_deg;
};

// The azimuth and elevation an anchor mounted so would measure towards `target`.
struct Measurement {
    double azimuth_deg;
    double elevation_deg;
};

inline lsq_locator::PosAnchor server_anchor(const Mounting& m, Measurement angles,
                                            double weight = 1.0) {
    return lsq_locator::PosAnchor(m.position.x(), m.position.y(), m.position.z(), weight,
                                  {m.heading_deg, -m.tilt_deg}, {"z", "y"}, -angles.azimuth_deg,
                                  90.0 - angles.elevation_deg);
}

// Inverts the anchor's orientation to find the angles under which it sees `target`.
inline Measurement measure(const Mounting& m, const Eigen::Vector3d& target) {
    const lsq_locator::PosAnchor pose = server_anchor(m, {0.0, 0.0});
    const Eigen::Vector3d local = pose.trM.transpose() * (target - m.position).normalized();
    const double theta = std::acos(local.z());
    const double phi = std::atan2(local.y(), local.x());
    return {-phi * kDegrees, 90.0 - theta * kDegrees};
}

inline lsq_locator::PosAnchor anchor_seeing(const Mounting& m, const Eigen::Vector3d& target,
                                            double weight = 1.0) {
    return server_anchor(m, measure(m, target), weight);
}

// Corners of a 6 m square room at 2.5 m height, each heading for the centre, tilted by 20 deg.
inline std::vector<Mounting> room_corners() {
    std::vector<Mounting> corners;
    for (const auto& [x, y] : {std::pair{0.0, 0.0}, {6.0, 0.0}, {6.0, 6.0}, {0.0, 6.0}}) {
        const double heading = std::atan2(3.0 - y, 3.0 - x) * kDegrees;
        corners.push_back({Eigen::Vector3d(x, y, 2.5), heading, 20.0});
    }
    return corners;
}

inline Eigen::Vector3d as_vector(const std::array<double, 3>& p) {
    return {p[0], p[1], p[2]};
}

}  // namespace pos_engine_test
