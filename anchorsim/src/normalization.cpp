#include <anchorsim/normalization.hpp>

#include <algorithm>

namespace anchorsim {
namespace {

void widen(Range& range, double value, bool first) {
    range.min = first ? value : std::min(range.min, value);
    range.max = first ? value : std::max(range.max, value);
}

}  // namespace

Ranges raw_ranges(const std::vector<AnchorSim*>& anchors) {
    Ranges ranges;
    bool first = true;
    for (const AnchorSim* anchor : anchors) {
        widen(ranges.x, anchor->raw_x(), first);
        widen(ranges.y, anchor->raw_y(), first);
        widen(ranges.z, anchor->raw_z(), first);
        first = false;
    }
    return ranges;
}

Ranges normalized_ranges(const std::vector<AnchorSim*>& anchors) {
    Ranges ranges;
    bool first = true;
    for (const AnchorSim* anchor : anchors) {
        const Position at = anchor->position();
        widen(ranges.x, at.x, first);
        widen(ranges.y, at.y, first);
        widen(ranges.z, at.z, first);
        first = false;
    }
    return ranges;
}

Ranges normalize_anchors(const std::vector<AnchorSim*>& anchors) {
    const Ranges raw = raw_ranges(anchors);
    for (AnchorSim* anchor : anchors) {
        anchor->normalize(raw.x.min, raw.x.max, raw.y.min, raw.y.max, raw.z.min, raw.z.max);
    }
    return raw;
}

}  // namespace anchorsim
