// The least-squares step of full_product_solve.cpp with W as a vector of weights.
//
// Anchor k fills row e = 2k of H with (d1, -d0, 0) and row o = 2k + 1 with (0, d2, -d1). The full
// products compute every sum in index order; the shortcut computes the same sums with the terms
// left out that are exact zeros (the off-diagonal entries of W, the zero entries of H). Adding a
// zero of either sign leaves a non-zero sum unchanged, so the results are the same bits, with two
// provisos the code checks, handing the call to the full products where they do not hold:
// - a product by a zero of W is a zero only for a finite factor: H and N^-1 H^T must be finite;
// - a sum that comes out as a zero may differ in the sign of that zero, which the full products'
//   own evaluation order decides: such sums go to the full products (every -0 in H W and N, and
//   every coordinate of the result that is zero).
// The weights must be positive and finite, which makes the zero entries of H W exactly +0.
#include "diagonal_weight_solve.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include <Eigen/Core>

#include "line_of_sight.hpp"
#include "normal_matrix.hpp"

namespace lsq_locator::detail {
namespace {

// Compared as bit patterns, so that the checks are a few integer operations off the path of the
// arithmetic.
constexpr std::uint64_t kNegativeZero = 0x8000'0000'0000'0000;
constexpr std::uint64_t kExponentBits = 0x7ff0'0000'0000'0000;

bool is_negative_zero(double value) {
    return std::bit_cast<std::uint64_t>(value) == kNegativeZero;
}
bool is_finite(double value) {
    return (std::bit_cast<std::uint64_t>(value) & kExponentBits) != kExponentBits;
}

// One anchor's room direction, weight and the right-hand sides of its rows e and o.
struct AnchorRows {
    double d0, d1, d2;
    double w;
    double b_e, b_o;
};

}  // namespace

std::optional<std::array<double, 3>> solve_diagonal_weights(const std::vector<PosAnchor>& anchors) {
    const std::size_t n = anchors.size();
    if (n == 0 || n > kMaxDiagonalAnchors) return std::nullopt;

    // The directions first: xmm registers do not survive the calls of sin and cos, so the sums
    // below run in a loop of their own.
    std::array<AnchorRows, kMaxDiagonalAnchors> rows;
    for (std::size_t k = 0; k < n; ++k) {
        const PosAnchor& anchor = anchors[k];
        if (!(anchor.w > 0.0) || !is_finite(anchor.w)) return std::nullopt;
        const Eigen::Vector3d delta = room_direction(anchor);
        AnchorRows& r = rows[k];
        r.d0 = delta(0);
        r.d1 = delta(1);
        r.d2 = delta(2);
        r.w = anchor.w;
        r.b_e = anchor.x * delta(1) - anchor.y * delta(0);
        r.b_o = anchor.y * delta(2) - anchor.z * delta(1);
    }

    // N = (H^T W) H, each sum over the rows e0, o0, e1, o1, ... in order. Column e of H^T W is
    // (d1 w, -d0 w, 0), column o is (0, d2 w, -d1 w). -0.0 starts the sums because it is the
    // exact neutral element: a sum of nothing but -0 stays -0 and is caught below.
    double n00 = -0.0, n01 = -0.0, n10 = -0.0, n11 = -0.0, n12 = -0.0, n21 = -0.0, n22 = -0.0;
    bool outside = false;
    for (std::size_t k = 0; k < n; ++k) {
        const AnchorRows& r = rows[k];
        const double hw0_e = r.d1 * r.w;
        const double hw1_e = -r.d0 * r.w;
        const double hw1_o = r.d2 * r.w;
        const double hw2_o = -r.d1 * r.w;
        // A product that comes out as -0 stands where the full product may hold +0.
        outside |= !is_finite(r.d0) || !is_finite(r.d1) || !is_finite(r.d2) ||
                   is_negative_zero(hw0_e) || is_negative_zero(hw1_e) || is_negative_zero(hw1_o) ||
                   is_negative_zero(hw2_o);
        n00 += hw0_e * r.d1;
        n01 += hw0_e * -r.d0;
        n10 += hw1_e * r.d1;
        n11 += hw1_e * -r.d0;
        n11 += hw1_o * r.d2;
        n12 += hw1_o * -r.d1;
        n21 += hw2_o * r.d2;
        n22 += hw2_o * -r.d1;
    }
    outside |= is_negative_zero(n00) || is_negative_zero(n01) || is_negative_zero(n10) ||
               is_negative_zero(n11) || is_negative_zero(n12) || is_negative_zero(n21) ||
               is_negative_zero(n22);
    if (outside) return std::nullopt;

    // N(0, 2) and N(2, 0) have only zero terms, and each anchor gives one of them as +0.
    Eigen::Matrix3d N;
    N << n00, n01, 0.0, n10, n11, n12, 0.0, n21, n22;
    const Eigen::Matrix3d N_inv = invert_normal_matrix(N);

    // est = ((N^-1 H^T) W) B: column e of N^-1 H^T is N^-1 (d1, -d0, 0), column o is
    // N^-1 (0, d2, -d1); each column is scaled by w and summed against B in row order. The
    // signs of zero terms do not matter here, as every coordinate that comes out as zero goes to
    // the full products; an infinite or NaN entry of N^-1 H^T (whose products by W's zeros would
    // be NaN there) makes its coordinate infinite or NaN here, which goes there too.
    Eigen::Vector3d est = Eigen::Vector3d::Zero();
    for (std::size_t k = 0; k < n; ++k) {
        const AnchorRows& r = rows[k];
        const Eigen::Vector3d m_e = N_inv.col(0) * r.d1 + N_inv.col(1) * -r.d0;
        const Eigen::Vector3d m_o = N_inv.col(1) * r.d2 + N_inv.col(2) * -r.d1;
        est += (m_e * r.w) * r.b_e;
        est += (m_o * r.w) * r.b_o;
    }
    for (const double coordinate : est) {
        if (coordinate == 0.0 || !is_finite(coordinate)) return std::nullopt;
    }
    return std::array<double, 3>{est(0), est(1), est(2)};
}

}  // namespace lsq_locator::detail
