#pragma once
// Helpers of the pipeline tests: a pipeline of its own per test, anchors of a 6 m square that
// face its centre, and the report lines they would send for a tag.

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/anchors/anchor_list.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/reading_loop.hpp"
#include "app/pipeline/tag_health.hpp"

namespace pipeline_test {

// A fresh pipeline per test (its health settings the defaults), with the mode flags of a quiet
// start.
class PipelineTest : public ::testing::Test {
  protected:
    void SetUp() override { reset_settings(); }
    void TearDown() override {
        app::stop_reading_loop(state);
        reset_settings();
    }
    void reset_settings() {
        state.flags.use_serial = false;
        state.flags.use_udp = false;
        state.flags.use_orvane = false;
        state.flags.df_logger_on = false;
    }
    std::size_t result_lists() const { return state.coordinates.size(); }
    // The tags `anchor` reported, as the reading loop keeps them.
    const std::vector<app::BeaconAngles>& beacons(const app::anchor_ptr& anchor) const {
        return state.tags.beacons_of(*anchor);
    }
    int sample_count(const app::anchor_ptr& anchor) { return state.tags.of(*anchor).sample_count; }

    app::pipeline state;
};

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline app::anchor_ptr make_anchor(const std::string& mac,
                                   std::optional<app::anchor_config> config = std::nullopt) {
    auto anchor = std::make_shared<app::Anchor>(nullptr, std::move(config));
    anchor->mac = mac;
    return anchor;
}

inline app::anchor_config pose(double x, double y, double azimuth, double tilt = 0, double z = 0) {
    return {{"x", x},
            {"y", y},
            {"z", z},
            {"azimuthAngle", azimuth},
            {"tiltAngle", tilt},
            {"angleMin", -90},
            {"angleMax", 90}};
}

// The four anchors of the demo square (6 m), each facing the centre.
struct square_anchor {
    const char* mac;   // MAC text form
    const char* bare;  // as a report carries it
    double x, y, azimuth;
};
inline const std::vector<square_anchor> kSquare = {
    {"02:F1:A7:91:01:02", "02F1A7910102", 0, 0, 45},
    {"02:F1:A7:92:02:02", "02F1A7920202", 6, 0, 135},
    {"02:F1:A7:93:03:02", "02F1A7930302", 0, 6, 315},
    {"02:F1:A7:94:04:02", "02F1A7940402", 6, 6, 225},
};

inline std::vector<app::anchor_ptr> square_anchors(bool configured = true) {
    std::vector<app::anchor_ptr> list;
    for (const auto& a : kSquare) {
        list.push_back(make_anchor(
            a.mac, configured ? std::optional(pose(a.x, a.y, a.azimuth)) : std::nullopt));
    }
    return list;
}

// The azimuth (degrees, whole) at which anchor `a` sees a tag at (x, y) at its own height: its
// heading minus the direction towards the tag, both measured from +x towards +y.
inline int azimuth_towards(const square_anchor& a, double x, double y) {
    const double direction = std::atan2(y - a.y, x - a.x) * 180.0 / M_PI;
    double h = a.azimuth - direction;
    while (h > 180) h -= 360;
    while (h <= -180) h += 360;
    return static_cast<int>(std::lround(h));
}

inline std::string report_line(const std::string& tag, int azimuth, int elevation,
                               const std::string& bare_mac) {
    return "+UUDF:" + tag + ",-42," + std::to_string(azimuth) + "," + std::to_string(elevation) +
           ",-17,37," + bare_mac + ",,1700000000000,2023-11-14 22:13:20.000,0.25,0.75\r\n";
}

}  // namespace pipeline_test
