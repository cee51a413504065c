#pragma once
// Inversion of the 3x3 normal matrix N = H^T W H, shared by both ways of solving, so that they
// decide "singular" alike and produce the same bits of N^-1.

#include <cmath>
#include <limits>

#include <Eigen/Dense>

#include "lsq_locator/lsq_locator.hpp"

namespace lsq_locator::detail {

// |det N| against the product of N's column norms (Hadamard's bound) is a scale-free measure of
// how far N is from singular. A rank-deficient N (one anchor, parallel lines) computes to a few
// epsilon of that bound instead of an exact zero, so values at rounding level count as singular;
// a genuine geometry only gets there with lines less than about 1e-7 rad apart.
inline constexpr double kSingularRatio = 64.0 * std::numeric_limits<double>::epsilon();

// N^-1; throws SingularMatrix when N cannot be inverted (including a NaN determinant).
inline Eigen::Matrix3d invert_normal_matrix(const Eigen::Matrix3d& N) {
    Eigen::Matrix3d N_inv;
    double determinant = 0.0;
    bool invertible = false;
    N.computeInverseAndDetWithCheck(N_inv, determinant, invertible, 0.0);
    // Written so that a NaN determinant also fails instead of returning NaN as a position.
    if (!invertible || !(std::abs(determinant) > kSingularRatio * N.colwise().norm().prod())) {
        throw SingularMatrix();
    }
    return N_inv;
}

}  // namespace lsq_locator::detail
