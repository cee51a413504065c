#pragma once
// An anchor's measured line of sight in room coordinates, shared by both ways of solving so that
// they start from the same bits.

#include <cmath>

#include <Eigen/Core>

#include "lsq_locator/lsq_locator.hpp"

namespace lsq_locator::detail {

// trM * (sin theta cos phi, sin theta sin phi, cos theta); not normalised.
inline Eigen::Vector3d room_direction(const PosAnchor& anchor) {
    const double theta = anchor.lm.theta;
    const double phi = anchor.lm.phi;
    const Eigen::Vector3d deltaL(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta));
    return anchor.trM * deltaL;
}

}  // namespace lsq_locator::detail
