#pragma once
// An anchor's true pose when it differs from the one it is placed with (see pose_errors.hpp).

namespace anchorsim {

struct TruePose {
    double x = 0, y = 0, z = 0;  // metres on the 6 m demo plan
    double heading_deg = 0;      // as the server's azimuthAngle
    double tilt_deg = 0;         // as the server's tiltAngle
};

}  // namespace anchorsim
