// ls_algo_3d_v2: one weighted linear least-squares step over the anchors' lines of sight.
//
// The result is defined by the full matrix products (full_product_solve.cpp). Calls within the
// range of the diagonal-weight shortcut, which gives the same bits, take the shortcut; the rest
// run the full products.
#include <optional>

#include "diagonal_weight_solve.hpp"
#include "engine_log.hpp"
#include "full_product_solve.hpp"
#include "lsq_locator/lsq_locator.hpp"

namespace lsq_locator {

SingularMatrix::SingularMatrix() : std::runtime_error("Singular matrix") {}

std::array<double, 3> ls_algo_3d_v2(const std::vector<PosAnchor>& anchors) {
    detail::log_solve_input(anchors);
    if (const auto est = detail::solve_diagonal_weights(anchors)) return *est;
    return detail::solve_full_product(anchors);
}

}  // namespace lsq_locator
