#pragma once
// The demo set-up in-process, for the tracker's tests: the four simulated anchors on the 6 m plan,
// each report made by the simulator's own geometry and error model (whole degrees, noise,
// reflections, dropouts) and turned into a bearing the way the server turns a report, and a
// tracker fed with them. No server, no sockets, no clock: the reports carry made-up times.

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <anchorsim/anchor_sim.hpp>
#include <anchorsim/angle_errors.hpp>
#include <df_report/azimuth.hpp>
#include <nlohmann/json.hpp>
#include <tracking/tracker.hpp>

#include "app/anchors/anchor_pose.hpp"
#include "app/tracking/report_bearing.hpp"

namespace synthetic {

inline constexpr double kPlan = 6.0;

struct demo_anchor {
    const char* mac;
    double unit_x, unit_y;
    int normal_az;         // the simulator's facing
    double azimuth_angle;  // the heading configured on the server
};

inline const demo_anchor kAnchors[] = {
    {"02:F1:A7:91:01:02", 0, 0, 45, 45},
    {"02:F1:A7:92:02:02", 1, 0, 315, 135},
    {"02:F1:A7:93:03:02", 0, 1, 135, 315},
    {"02:F1:A7:94:04:02", 1, 1, 225, 225},
};

struct point {
    double x, y;  // metres on the plan
};
using path = std::function<point(double seconds)>;

inline app::configured_pose pose_of(const demo_anchor& a) {
    return app::read_configured_pose(nlohmann::ordered_json{{"x", a.unit_x * kPlan},
                                                            {"y", a.unit_y * kPlan},
                                                            {"z", 0},
                                                            {"azimuthAngle", a.azimuth_angle},
                                                            {"tiltAngle", 0},
                                                            {"angleMin", -90},
                                                            {"angleMax", 90}});
}

// The reported (azimuth, elevation) as the server reads them, or nothing for a dropped report.
inline std::optional<std::pair<double, double>> report(const demo_anchor& a, point tag,
                                                       anchorsim::AngleErrors& errors,
                                                       double azimuth_offset = 0) {
    const anchorsim::AngleDraw draw = errors.draw();
    if (draw.dropped) return std::nullopt;
    const auto g = anchorsim::report_geometry({a.unit_x, a.unit_y, 0}, a.normal_az,
                                              {tag.x / kPlan, tag.y / kPlan, 0}, draw);
    const double azimuth = df_report::make_phi(g.norm + azimuth_offset, g.alt);
    return std::pair{std::clamp(azimuth, -90.0, 90.0), std::clamp<double>(g.alt, -90, 90)};
}

struct run_options {
    anchorsim::AngleErrorSettings errors;
    app::angle_rounding rounding = app::angle_rounding::simulator;
    double seconds = 20;
    double period_ms = 50;  // per anchor
    std::uint64_t seed = 7;
    double warm_up_s = 2;
    // Degrees added to the raw azimuth of the first anchor (a misaligned anchor).
    double first_anchor_offset = 0;
};

struct run_result {
    std::vector<double> errors;  // horizontal, metres, every 100 ms after the warm-up
    std::size_t inside_accuracy = 0;
    tracking::tracker_counts counts;
    std::vector<tracking::anchor_figures> anchors;
};

// Feeds one tag's reports to a tracker and measures the track every 100 ms (as a client of
// "/ws/tracks" sees it) against the truth. The track starts half a metre off the true position,
// as a solved position from the server's windows would be.
inline run_result run(const path& truth, const run_options& o,
                      tracking::tracker_settings settings = {}) {
    tracking::tracker tracks(settings);
    std::vector<app::configured_pose> poses;
    std::vector<anchorsim::AngleErrors> errors;
    for (std::size_t k = 0; k < std::size(kAnchors); ++k) {
        poses.push_back(pose_of(kAnchors[k]));
        errors.emplace_back(o.errors, o.seed * 16 + k);
    }
    run_result out;
    const double step = o.period_ms / static_cast<double>(std::size(kAnchors));
    double next_look = 0;
    std::size_t k = 0;
    for (double t = 0; t <= o.seconds * 1000; t += step, k = (k + 1) % std::size(kAnchors)) {
        const auto ms = static_cast<std::int64_t>(std::llround(t));
        while (next_look <= t) {
            if (next_look >= o.warm_up_s * 1000) {
                const auto snapshots = tracks.snapshots(static_cast<std::int64_t>(next_look));
                if (!snapshots.empty()) {
                    const auto s =
                        tracking::state_at(snapshots[0], static_cast<std::int64_t>(next_look));
                    const point p = truth(next_look / 1000);
                    const double e = std::hypot(s.x - p.x, s.y - p.y);
                    out.errors.push_back(e);
                    if (e <= s.accuracy) ++out.inside_accuracy;
                }
            }
            next_look += 100;
        }
        const point p = truth(t / 1000);
        const auto angles = report(kAnchors[k], p, errors[k], k == 0 ? o.first_anchor_offset : 0.0);
        if (!angles) continue;
        const auto sight = app::report_bearing(poses[k], angles->first, angles->second, o.rounding);
        if (!sight) continue;
        const tracking::bearing b{
            kAnchors[k].mac, &sight->sight, sight->variance_phi, sight->variance_theta, ms, 0, {}};
        const tracking::start_point start{p.x + 0.4, p.y - 0.3, 0};
        tracks.add("FACE00000001", b, &start);
    }
    out.counts = tracks.counts();
    out.anchors = tracks.anchors();
    return out;
}

inline double rank(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, at == 0 ? 0 : at - 1)];
}

// Paths on the demo plan.
inline point straight(double t) {
    return {1.0 + 0.6 * t * 0.8, 1.2 + 0.6 * t * 0.6};  // 0.6 m/s on a diagonal
}
// Back and forth between the walls x = 0.6 and 5.4 at `speed`, y slowly drifting.
inline path bouncing(double speed) {
    return [speed](double t) {
        const double span = 4.8;
        double s = std::fmod(speed * t, 2 * span);
        const double x = s <= span ? 0.6 + s : 0.6 + 2 * span - s;
        return point{x, 2.0 + 0.05 * t};
    };
}
inline point standing(double) {
    return {2.2, 3.7};
}

}  // namespace synthetic
