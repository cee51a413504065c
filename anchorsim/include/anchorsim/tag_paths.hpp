#pragma once
// Where the simulated tags start and how fast they move: tag 1 walks today's path, each further
// tag its own bouncing path through the unit square.

#include <optional>
#include <vector>

namespace anchorsim {

// The metres one unit of the square stands for on the demo plan (6 m x 6 m); the tag speed on
// the command line is given in metres per second on that plan.
inline constexpr double kDemoPlanMetres = 6.0;

struct TagPath {
    double x, y, z;                    // start, unit square
    double speed_x, speed_y, speed_z;  // units per second
};

// `count` paths. Without a speed each tag moves at tag 1's default speed (0.1, 0.01, 0) units
// per second; with one, every tag moves at that many metres per second (0: standing still).
std::vector<TagPath> tag_paths(int count, std::optional<double> speed_m_per_s);

}  // namespace anchorsim
