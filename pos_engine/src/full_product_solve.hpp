#pragma once
// The least-squares step with every matrix in full, W included: the definition of the engine's
// result. The fast path must reproduce it bit for bit and hands over to it where it cannot.

#include <array>
#include <vector>

#include "lsq_locator/lsq_locator.hpp"

namespace lsq_locator::detail {

// (x, y, z) = ((N^-1 H^T) W) B with N = (H^T W) H; throws SingularMatrix.
std::array<double, 3> solve_full_product(const std::vector<PosAnchor>& anchors);

}  // namespace lsq_locator::detail
