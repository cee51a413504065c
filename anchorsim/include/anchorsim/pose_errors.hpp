#pragma once
// Anchors whose true poses are off the ones they are placed with on the server: each report is
// what an anchor of the true pose would measure, through the server's angle model (heading about
// the height axis from the plan's x axis towards its y axis, then the tilt raising the line of
// sight), in metres on the 6 m demo plan.

#include <anchorsim/anchor_sim.hpp>
#include <anchorsim/calibration_options.hpp>
#include <anchorsim/true_pose.hpp>

#include <cstdint>
#include <string>

namespace anchorsim {

// The pose an anchor is placed with on the demo plan: its unit-square position times 6, the
// heading (90 - normal) mod 360 and tilt 0.
TruePose placed_pose(const Position& unit_position, int normal_az);

// `placed` moved by errors drawn within `bounds` from `seed`.
TruePose draw_true_pose(const TruePose& placed, const PoseErrorSettings& bounds,
                        std::uint64_t seed);

// The report of an anchor of pose `truth` for a tag at `tag` (unit square): the raw azimuth and
// the elevation with the drawn noise, cut to whole degrees; a reflection replaces the azimuth.
ReportGeometry pose_report_geometry(const TruePose& truth, int normal_az, const Position& tag,
                                    const AngleDraw& errors);

// "x 0.123 m, y -0.211 m, z 0.000 m, azimuthAngle 52.345, tiltAngle 0.000"
std::string pose_text(const TruePose& pose);

}  // namespace anchorsim

#include <vector>

#include <spdlog/logger.h>

namespace anchorsim {

// Gives each anchor its true pose, drawn from `seed` and its number, and names both poses in
// `log`. Call after normalisation and before the first tag exists.
void attach_pose_errors(const std::vector<AnchorSim*>& anchors, const PoseErrorSettings& bounds,
                        std::uint64_t seed, spdlog::logger& log);

}  // namespace anchorsim
