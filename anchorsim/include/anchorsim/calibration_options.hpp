#pragma once
// The simulator's options for calibrating a site: anchors whose true poses are off their placed
// ones (--heading-error DEG, --tilt-error DEG, --position-error M), and a tag that stands at given
// points in turn (--stand "x,y[,z];...", --dwell S) before it walks on. Without them the reports
// are exactly as before.

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace anchorsim {

struct PoseErrorSettings {
    // Bounds of each anchor's error: headings and tilts by up to this many degrees either way,
    // positions horizontally by up to this many metres on the 6 m demo plan.
    std::optional<double> heading_deg;
    std::optional<double> tilt_deg;
    std::optional<double> position_m;
    bool any() const { return heading_deg || tilt_deg || position_m; }
};

struct StandSettings {
    // Points in metres on the demo plan (x, y, height).
    std::vector<std::array<double, 3>> points_m;
    double dwell_s = 5;
};

struct CalibrationSettings {
    PoseErrorSettings pose_errors;
    StandSettings stand;
};

// Adds the options to `app`; their values land in `settings` when it parses.
void add_calibration_options(CLI::App& app, CalibrationSettings& settings);

// "x,y[,z];x,y[,z];..." in metres, each within the 6 m plan (0 to 6); none when malformed.
std::optional<std::vector<std::array<double, 3>>> parse_stand_points(const std::string& text);

}  // namespace anchorsim
