#include <anchorsim/pose_errors.hpp>

#include <anchorsim/anchor_frame.hpp>
#include <anchorsim/tag_paths.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

#include <fmt/format.h>

namespace anchorsim {
TruePose placed_pose(const Position& unit_position, int normal_az) {
    return {unit_position.x * kDemoPlanMetres, unit_position.y * kDemoPlanMetres,
            unit_position.z * kDemoPlanMetres,
            static_cast<double>(((90 - normal_az) % 360 + 360) % 360), 0.0};
}

TruePose draw_true_pose(const TruePose& placed, const PoseErrorSettings& bounds,
                        std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    TruePose truth = placed;
    // Drawn in a fixed order whatever is set, so one option's errors do not move with another's.
    const double heading = unit(random);
    const double tilt = unit(random);
    const double direction = std::numbers::pi * unit(random);
    const double distance = 0.5 * (1.0 + unit(random));
    truth.heading_deg += bounds.heading_deg.value_or(0) * heading;
    truth.tilt_deg += bounds.tilt_deg.value_or(0) * tilt;
    const double offset = bounds.position_m.value_or(0) * distance;
    truth.x += offset * std::cos(direction);
    truth.y += offset * std::sin(direction);
    return truth;
}

ReportGeometry pose_report_geometry(const TruePose& truth, int normal_az, const Position& tag,
                                    const AngleDraw& errors) {
    const double ox = tag.x * kDemoPlanMetres - truth.x;
    const double oy = tag.y * kDemoPlanMetres - truth.y;
    const double oz = tag.z * kDemoPlanMetres - truth.z;
    const SeenAngles seen =
        seen_angles(in_anchor_frame(ox, oy, oz, truth.heading_deg, truth.tilt_deg));
    double raw = seen.azimuth_deg;
    double elevation = seen.elevation_deg;
    raw += errors.azimuth_noise_deg;
    elevation += errors.elevation_noise_deg;
    if (errors.outlier_deg) raw = *errors.outlier_deg;

    ReportGeometry g;
    g.dx = ox;
    g.dy = oy;
    g.dz = oz;
    g.a_rad = raw * kDegree;
    g.a_deg = static_cast<int>(std::trunc(raw));
    g.norm = (g.a_deg % 360 + 360) % 360;
    g.adj = ((g.norm + normal_az) % 360 + 360) % 360;
    g.alt = static_cast<int>(std::trunc(elevation));
    return g;
}

std::string pose_text(const TruePose& pose) {
    return fmt::format("x {:.3f} m, y {:.3f} m, z {:.3f} m, azimuthAngle {:.3f}, tiltAngle {:.3f}",
                       pose.x, pose.y, pose.z, pose.heading_deg, pose.tilt_deg);
}

}  // namespace anchorsim

namespace anchorsim {

void attach_pose_errors(const std::vector<AnchorSim*>& anchors, const PoseErrorSettings& bounds,
                        std::uint64_t seed, spdlog::logger& log) {
    for (AnchorSim* anchor : anchors) {
        std::seed_seq sequence{seed, static_cast<std::uint64_t>(anchor->anchor_number),
                               std::uint64_t{0x706f7365}};
        std::array<std::uint32_t, 2> words{};
        sequence.generate(words.begin(), words.end());
        const TruePose placed = placed_pose(anchor->position(), anchor->normal_az());
        const TruePose truth =
            draw_true_pose(placed, bounds, (static_cast<std::uint64_t>(words[0]) << 32) | words[1]);
        anchor->true_pose = truth;
        log.info("Anchor {} placed at {}; true pose {}", anchor->mac(), pose_text(placed),
                 pose_text(truth));
    }
}

}  // namespace anchorsim
