#pragma once
// The engine log "lsalgolog.json": one record with the anchor list and one "," per solve.

#include <vector>

#include "lsq_locator/lsq_locator.hpp"

namespace lsq_locator::detail {

// Logs the anchor list and "," when load() has run and log_lsalg is set; otherwise does nothing.
void log_solve_input(const std::vector<PosAnchor>& anchors);

}  // namespace lsq_locator::detail
