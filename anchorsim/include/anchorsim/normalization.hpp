#pragma once
// Scales the anchors' raw layout positions into the unit square the tag moves in.

#include <anchorsim/anchor_sim.hpp>

#include <vector>

namespace anchorsim {

struct Range {
    double min = 0;
    double max = 0;
};

struct Ranges {
    Range x, y, z;
};

// Minimum and maximum of the raw positions; of no anchor: all zero.
Ranges raw_ranges(const std::vector<AnchorSim*>& anchors);
// The same over the normalised positions.
Ranges normalized_ranges(const std::vector<AnchorSim*>& anchors);

// Normalises every anchor with the raw ranges: x / max_x and so on (0 for an axis whose maximum
// is 0). Returns the raw ranges used.
Ranges normalize_anchors(const std::vector<AnchorSim*>& anchors);

}  // namespace anchorsim
