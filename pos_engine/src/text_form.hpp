#pragma once
// Writers of the PosAnchor text form into a caller's buffer, so the engine log formats a whole
// anchor list into one buffer without intermediate strings.

#include <vector>

#include <fmt/format.h>

#include "lsq_locator/lsq_locator.hpp"

namespace lsq_locator::detail {

// Large enough for the anchor list of a room without touching the heap.
using TextBuffer = fmt::basic_memory_buffer<char, 2048>;

void append_text(TextBuffer& out, const PosAnchor& anchor);
void append_text(TextBuffer& out, const std::vector<PosAnchor>& anchors);

}  // namespace lsq_locator::detail
