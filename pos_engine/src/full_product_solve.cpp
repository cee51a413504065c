// The least-squares step written out with full matrices.
//
// A point r lies on anchor k's line through p with room direction d exactly when
// (r - p) x d = 0. Of that cross product the third and the first components give two rows per
// anchor, H r = B, each weighted with the anchor's w. The estimate is (H^T W H)^-1 H^T W B,
// computed as N = (H^T W) H and ((N^-1 H^T) W) B with W a full matrix; another grouping rounds
// differently and changes the last digits of positions.
#include "full_product_solve.hpp"

#include <Eigen/Core>

#include "line_of_sight.hpp"
#include "normal_matrix.hpp"

namespace lsq_locator::detail {
namespace {

// Up to this many anchors the matrices live on the stack; rooms have far fewer.
constexpr int kStackAnchors = 16;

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
        const Eigen::Vector3d delta = room_direction(anchor);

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
    const Eigen::Matrix3d N_inv = invert_normal_matrix(N);
    const Eigen::Vector3d est = ((N_inv * H.transpose()) * W) * B;
    return {est(0), est(1), est(2)};
}

}  // namespace

std::array<double, 3> solve_full_product(const std::vector<PosAnchor>& anchors) {
    if (anchors.size() <= static_cast<std::size_t>(kStackAnchors)) {
        return solve<2 * kStackAnchors>(anchors);
    }
    return solve<Eigen::Dynamic>(anchors);
}

}  // namespace lsq_locator::detail
