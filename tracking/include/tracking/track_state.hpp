#pragma once
// What a track says about its tag: the estimate at its newest bearing (a snapshot, cheap to copy
// to another thread) and that estimate predicted to any later time (the time a client is sent it).

#include <cstdint>
#include <string>

namespace tracking {

struct track_state {
    double x = 0, y = 0, z = 0;     // metres
    double vx = 0, vy = 0, vz = 0;  // metres per second
    // Radius (metres) of the horizontal circle about (x, y) that holds the tag with 95 %
    // probability, from the filter's covariance.
    double accuracy = 0;
    std::int64_t time_ms = 0;    // the time the state is for
    std::int64_t report_ms = 0;  // the newest bearing that went into it
    int floor = 0;
};

struct track_snapshot {
    std::string tag;
    double x = 0, y = 0, z = 0;
    double vx = 0, vy = 0, vz = 0;
    // Horizontal covariance blocks: position, position-velocity, velocity.
    double pxx = 0, pxy = 0, pyy = 0;
    double pxvx = 0, pxvy = 0, pyvx = 0, pyvy = 0;
    double vxx = 0, vxy = 0, vyy = 0;
    // The models' noise weighted by their probabilities, for the prediction: acceleration
    // (m^2/s^3) and the standing model's wander (m^2/s).
    double acceleration_noise = 0;
    double wander_noise = 0;
    std::int64_t time_ms = 0;
    int floor = 0;
};

// The snapshot's state at `time_ms` (its own time when earlier), moved along its velocity.
track_state state_at(const track_snapshot& snapshot, std::int64_t time_ms);

}  // namespace tracking
