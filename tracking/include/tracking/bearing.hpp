#pragma once
// One report as the tracker takes it: the anchor's pose with the line of sight it measured, in
// the position engine's own record (position, rotation matrix trM, and phi/theta of lm in
// radians), so that the tracker reads directions exactly as the solver does.

#include <cstdint>
#include <optional>
#include <string_view>

#include <lsq_locator/lsq_locator.hpp>

namespace tracking {

struct bearing {
    // The anchor's MAC text or another id that stays the same for the anchor.
    std::string_view anchor_id;
    // Must stay valid during the call that takes the bearing.
    const lsq_locator::PosAnchor* sight = nullptr;
    // Variance the measured angles carry besides the anchor's noise (radians squared): the
    // whole-degree rounding of the report, for instance.
    double extra_variance_phi = 0;
    double extra_variance_theta = 0;
    std::int64_t time_ms = 0;
    // The level of the anchor's floor: its pose is in that floor's frame.
    int floor = 0;
    // The tag's floor as the calculation chose it, when the report's pass solved the tag. A track
    // takes bearings only from anchors on its tag's floor, and starts again when the tag changes
    // floor, since the frames differ in height.
    std::optional<int> tag_floor;
};

struct start_point {
    double x = 0, y = 0, z = 0;  // metres
};

}  // namespace tracking
