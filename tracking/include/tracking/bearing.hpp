#pragma once
// One report as the tracker takes it: the anchor's pose with the line of sight it measured, in
// the position engine's own record (position, rotation matrix trM, and phi/theta of lm in
// radians), so that the tracker reads directions exactly as the solver does.

#include <cstdint>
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
    int floor = 0;
};

struct start_point {
    double x = 0, y = 0, z = 0;  // metres
};

}  // namespace tracking
