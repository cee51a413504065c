#pragma once
// Where a point lies as an anchor sees it: the offset from the anchor turned into the anchor's own
// frame (x along its facing), the inverse of the server's rotations Rz(heading) * Ry(-tilt), and
// the raw angles it reports for it. Shared by the simulated building and the simulated pose
// errors, so both speak the server's convention.

#include <numbers>

namespace anchorsim {

inline constexpr double kDegree = std::numbers::pi / 180.0;

struct FrameVector {
    double x = 0, y = 0, z = 0;
};

// The offset (dx, dy, dz) in metres, from the anchor to the point, in the anchor's frame.
FrameVector in_anchor_frame(double dx, double dy, double dz, double heading_deg, double tilt_deg);

// The raw azimuth (the one whose sine the server divides by the elevation's cosine) and the
// elevation in degrees under which the anchor sees `d`; both 0 for a point at the anchor.
struct SeenAngles {
    double azimuth_deg = 0;
    double elevation_deg = 0;
};
SeenAngles seen_angles(const FrameVector& d);

}  // namespace anchorsim
