#pragma once
// anchorsim's four UDP anchors as the cloud tests place them: the cloud's MAC form, their place
// on the simulator's unit square and their facing, and the building model that puts them around
// the stand-in building's marker. Header only: its users link the server library and the stand-in.

#include <nlohmann/json.hpp>

#include "app/orvane/local_frame.hpp"
#include "cloud_standin/cloud_standin.hpp"

namespace e2e {

struct sim_anchor {
    const char* mac;  // the cloud's form
    double x, y;      // anchorsim's unit square, metres
    int bearing;      // its facing, clockwise from +y (north)
};
inline constexpr sim_anchor kSimAnchors[] = {{"02:f1:a7:91:01:02", 0, 0, 45},
                                             {"02:f1:a7:92:02:02", 1, 0, 315},
                                             {"02:f1:a7:93:03:02", 0, 1, 135},
                                             {"02:f1:a7:94:04:02", 1, 1, 225}};

// The model that places the simulated anchors around the building's marker: the third anchor is
// the reference at the marker, the others at their metric offsets from it.
inline nlohmann::json published_model() {
    const app::orvane::local_frame frame(
        {cloud_standin::DEFAULT_MARKER_LAT, cloud_standin::DEFAULT_MARKER_LNG});
    nlohmann::json model = nlohmann::json::array();
    for (const auto& a : kSimAnchors) {
        const auto place = frame.to_geo(a.x - kSimAnchors[2].x, a.y - kSimAnchors[2].y);
        model.push_back({{"macAddress", a.mac},
                         {"latitude", place.latitude},
                         {"longitude", place.longitude},
                         {"heightOverFloor", 0},
                         {"azimuthAngle", a.bearing},
                         {"tiltAngle", 0},
                         {"floorIndex", 0},
                         {"angleMin", -90},
                         {"angleMax", 90}});
    }
    return model;
}

}  // namespace e2e
