#pragma once
// The least-squares step with W kept as its diagonal: the same bits as the full products, without
// the products by W's zeros, the zero halves of H, or the heap.

#include <array>
#include <optional>
#include <vector>

#include "lsq_locator/lsq_locator.hpp"

namespace lsq_locator::detail {

// At most this many anchors take the fast path.
inline constexpr std::size_t kMaxDiagonalAnchors = 16;

// The result of solve_full_product, or nothing where the inputs leave the range in which the
// shortcut is exact (see the source); the caller then solves with the full products. Throws
// SingularMatrix exactly when solve_full_product would.
std::optional<std::array<double, 3>> solve_diagonal_weights(const std::vector<PosAnchor>& anchors);

}  // namespace lsq_locator::detail
