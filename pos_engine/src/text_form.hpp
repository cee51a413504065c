#pragma once
// Writers of the PosAnchor text form into a caller's buffer, so the engine log formats a whole
// anchor list into one buffer without intermediate strings.

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "lsq_locator/lsq_locator.hpp"

namespace lsq_locator::detail {

// Large enough for the anchor list of a room without touching the heap.
using TextBuffer = fmt::basic_memory_buffer<char, 2048>;

// What an anchor's text shows of it, so the text can be written later, from a copy: the
// orientation appears by the address of the caller's record only.
struct AnchorTextFields {
    double x, y, z, w, phi, theta;
    std::uintptr_t rot_address;
};

AnchorTextFields text_fields(const PosAnchor& anchor);

void append_text(TextBuffer& out, const AnchorTextFields& anchor);
void append_text(TextBuffer& out, const PosAnchor& anchor);
void append_text(TextBuffer& out, const std::vector<PosAnchor>& anchors);
// The text of an anchor list from its fields: the same text as the list's own.
void append_text(TextBuffer& out, const AnchorTextFields* anchors, std::size_t count);

}  // namespace lsq_locator::detail
