#pragma once
// The four simulated anchors as the demo places them, the azimuth each would report for a tag at a
// true position, and the position the engine solves from one set of such azimuths.

#include <array>

namespace accuracy {

inline constexpr double kPlanMetres = 6.0;  // the unit square of the simulator on the demo plan

struct demo_anchor {
    const char* mac;
    double unit_x, unit_y;  // the simulator's place in the unit square
    int normal_az;          // the simulator's facing, a bearing from +y towards +x
    double azimuth_angle;   // the heading configured on the server, from +x towards +y
};

// (90 - normal_az) mod 360 is the configured heading that makes both conventions agree.
inline constexpr std::array<demo_anchor, 4> kDemoAnchors{{
    {"02:F1:A7:91:01:02", 0, 0, 45, 45},
    {"02:F1:A7:92:02:02", 1, 0, 315, 135},
    {"02:F1:A7:93:03:02", 0, 1, 135, 315},
    {"02:F1:A7:94:04:02", 1, 1, 225, 225},
}};

// How the azimuths reach the solver.
enum class azimuth_form {
    exact,           // the true bearing difference, unrounded (checks the geometry)
    whole_degrees,   // as the simulator reports it: the bearing truncated to whole degrees
    server_degrees,  // and as the server buffers it: azimuth-corrected, truncated again
};

// The azimuth of a tag at (tag_x, tag_y) in the unit square as anchor `a` reports it, in degrees.
double reported_azimuth(const demo_anchor& a, double tag_x, double tag_y, azimuth_form form);

// The position (metres on the plan) that the engine solves from the four anchors' azimuths, built
// into engine inputs the way the server builds them. Throws what the engine throws.
std::array<double, 3> solve_from_azimuths(const std::array<double, 4>& azimuths);

// Both at once: the solved position for a tag at a true unit-square position.
std::array<double, 3> solve_single_report(double tag_x, double tag_y, azimuth_form form);

}  // namespace accuracy
