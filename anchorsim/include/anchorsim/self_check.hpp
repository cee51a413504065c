#pragma once
// The start-up self-check of one anchor: the report lines it computes for tags at the corners,
// along the walls and near them, logged at debug level for a reader to check by eye.

#include <anchorsim/anchor_sim.hpp>

#include <spdlog/logger.h>

namespace anchorsim {

// The first group (corners) is computed with logging on, so its lines carry the point and each
// adds an anchor CSV row; its tag ids are "NA" + label. The other groups use the tag id "NA".
void self_check(const AnchorSim& anchor, spdlog::logger& program);

}  // namespace anchorsim
