#pragma once
// The reading loop's statistics, printed once a second: the anchors' MAC texts separated by tabs
// and, below them, the reports each accepted since the last time. Both lines are bounded: beyond
// the first statistics_anchors anchors, one last column stands for the rest ("and 48 more" above
// their reports together), so a long anchor list does not flood the console.

#include <cstddef>
#include <string>
#include <vector>

#include "app/anchors/anchor_list.hpp"
#include "app/pipeline/tag_buffers.hpp"

namespace app {

inline constexpr std::size_t statistics_anchors = 16;

// The two lines (each ended by "\n") for `anchors`, and every anchor's count set back to 0.
std::string sample_statistics(const std::vector<anchor_ptr>& anchors, tag_buffers& tags);

}  // namespace app
