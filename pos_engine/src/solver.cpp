// ls_algo_3d_v2: one weighted linear least-squares step over the anchors' lines of sight.
//
// A point r lies on anchor k's line through p with room direction d exactly when
// (r - p) x d = 0. Of that cross product the third and the first components give two rows per
// anchor, H r = B, each weighted with the anchor's w. The estimate is (H^T W H)^-1 H^T W B,
// computed as N = (H^T W) H and ((N^-1 H^T) W) B with W a full matrix: another grouping, or
// using that W is diagonal, rounds differently and changes the last digits of positions.
#include <cmath>
#include <limits>

#include <Eigen/Dense>

#include "engine_log.hpp"
#include "lsq_locator/lsq_locator.hpp"

namespace lsq_locator {
namespace {

// Up to this many anchors the matrices live on the stack; rooms have far fewer.
constexpr int kStackAnchors = 16;

// |det N| against the product of N's column norms (Hadamard's bound) is a scale-free measure of
// how far N is from singular. A rank-deficient N (one anchor, parallel lines) computes to a few
// epsilon of that bound instead of an exact zero, so values at rounding level count as singular;
// a genuine geometry only gets there with lines less than about 1e-7 rad apart.
constexpr double kSingularRatio = 64.0 * std::numeric_limits<double>::epsilon();

template <int MaxRows>
std::array<double, 3> solve(const std::vector<PosAnchor>& anchors) {
    using Rows3 = Eigen::Matrix<double, Eigen::Dynamic, 3, Eigen::ColMajor, MaxRows, 3>;
    using Column = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, MaxRows, 1>;
    using Square =
        Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, MaxRows, MaxRows>;

    const Eigen::Index numOfAnchors = static_cast<Eigen::Index>(anchors.size());
    const Eigen::Index rows = 2 * numOfAnchors;
    Rows3 H = Rows3::Zero(rows, 3);
    Column B = Column::Zero(rows);
    Square W = Square::Zero(rows, rows);

    Eigen::Index eqNum = 0;
    for (const PosAnchor& anchor : anchors) {
        const double theta = anchor.lm.theta;
        const double phi = anchor.lm.phi;
        const Eigen::Vector3d deltaL(std::sin(theta) * std::cos(phi),
                                     std::sin(theta) * std::sin(phi), std::cos(theta));
        const Eigen::Vector3d delta = anchor.trM * deltaL;

        H(eqNum, 0) = delta(1);
        H(eqNum, 1) = -delta(0);
        B(eqNum) = anchor.x * delta(1) - anchor.y * delta(0);
        W(eqNum, eqNum) = anchor.w;
        ++eqNum;

        H(eqNum, 1) = delta(2);
        H(eqNum, 2) = -delta(1);
        B(eqNum) = anchor.y * delta(2) - anchor.z * delta(1);
        W(eqNum, eqNum) = anchor.w;
        ++eqNum;
    }

    const Eigen::Matrix3d N = (H.transpose() * W) * H;
    Eigen::Matrix3d N_inv;
    double determinant = 0.0;
    bool invertible = false;
    N.computeInverseAndDetWithCheck(N_inv, determinant, invertible, 0.0);
    // Written so that a NaN determinant also fails instead of returning NaN as a position.
    if (!invertible || !(std::abs(determinant) > kSingularRatio * N.colwise().norm().prod())) {
        throw SingularMatrix();
    }

    const Eigen::Vector3d est = ((N_inv * H.transpose()) * W) * B;
    return {est(0), est(1), est(2)};
}

}  // namespace

SingularMatrix::SingularMatrix() : std::runtime_error("Singular matrix") {}

std::array<double, 3> ls_algo_3d_v2(const std::vector<PosAnchor>& anchors) {
    detail::log_solve_input(anchors);
    if (anchors.size() <= static_cast<std::size_t>(kStackAnchors)) {
        return solve<2 * kStackAnchors>(anchors);
    }
    return solve<Eigen::Dynamic>(anchors);
}

}  // namespace lsq_locator
