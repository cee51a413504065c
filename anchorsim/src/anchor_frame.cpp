#include <anchorsim/anchor_frame.hpp>

#include <algorithm>
#include <cmath>

namespace anchorsim {

FrameVector in_anchor_frame(double dx, double dy, double dz, double heading_deg, double tilt_deg) {
    const double ch = std::cos(heading_deg * kDegree);
    const double sh = std::sin(heading_deg * kDegree);
    const double hx = ch * dx + sh * dy;
    const double hy = -sh * dx + ch * dy;
    const double ct = std::cos(tilt_deg * kDegree);
    const double st = std::sin(tilt_deg * kDegree);
    return {ct * hx + st * dz, hy, -st * hx + ct * dz};
}

SeenAngles seen_angles(const FrameVector& d) {
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (length == 0) return {};
    return {std::asin(std::clamp(-d.y / length, -1.0, 1.0)) / kDegree,
            std::asin(std::clamp(d.z / length, -1.0, 1.0)) / kDegree};
}

}  // namespace anchorsim
