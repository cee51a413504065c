#include <tracking/track_state.hpp>

#include <algorithm>

#include <tracking/confidence_radius.hpp>

namespace tracking {

track_state state_at(const track_snapshot& s, std::int64_t time_ms) {
    const std::int64_t at = std::max(time_ms, s.time_ms);
    const double dt = static_cast<double>(at - s.time_ms) / 1000.0;
    track_state out;
    out.x = s.x + dt * s.vx;
    out.y = s.y + dt * s.vy;
    out.z = s.z + dt * s.vz;
    out.vx = s.vx;
    out.vy = s.vy;
    out.vz = s.vz;
    const double grow = s.acceleration_noise * dt * dt * dt / 3.0 + s.wander_noise * dt;
    const double xx = s.pxx + 2 * dt * s.pxvx + dt * dt * s.vxx + grow;
    const double yy = s.pyy + 2 * dt * s.pyvy + dt * dt * s.vyy + grow;
    const double xy = s.pxy + dt * (s.pxvy + s.pyvx) + dt * dt * s.vxy;
    out.accuracy = confidence_radius(xx, xy, yy);
    out.time_ms = at;
    out.report_ms = s.time_ms;
    out.floor = s.floor;
    return out;
}

}  // namespace tracking
