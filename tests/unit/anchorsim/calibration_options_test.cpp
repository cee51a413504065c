// The simulator's calibration options: what --stand takes, the bounds of the pose errors, and
// anchors that keep their placed pose when drawn without errors.
#include <anchorsim/command_line.hpp>
#include <anchorsim/pose_errors.hpp>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::optional<anchorsim::Settings> parsed(std::vector<std::string> values) {
    std::vector<const char*> argv = {"anchorsim", "UDP", "5000"};
    for (const auto& value : values) argv.push_back(value.c_str());
    std::ostringstream out, err;
    return anchorsim::parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err)
        .settings;
}

TEST(CalibrationOptions, TakeStandingPointsAndBoundedPoseErrors) {
    struct example {
        std::vector<std::string> args;
        bool accepted;
        std::size_t points;
    };
    const example examples[] = {
        {{}, true, 0},
        {{"--stand", "1.5,1.5;4.5,1.5,1.2", "--dwell", "2"}, true, 2},
        {{"--stand", " 1 , 2 ; 3,4 ;"}, true, 2},
        {{"--stand", "1"}, false, 0},        // no y
        {{"--stand", "1,2,3,4"}, false, 0},  // four values
        {{"--stand", "7,1"}, false, 0},      // beyond the 6 m plan
        {{"--stand", "a,1"}, false, 0},
        {{"--stand", ";"}, false, 0},
        {{"--dwell", "0"}, false, 0},
        {{"--heading-error", "10", "--tilt-error", "5", "--position-error", "0.3"}, true, 0},
        {{"--heading-error", "-1"}, false, 0},
        {{"--position-error", "4"}, false, 0},
    };
    for (const auto& e : examples) {
        std::string joined;
        for (const auto& a : e.args) joined += a + " ";
        const auto settings = parsed(e.args);
        ASSERT_EQ(settings.has_value(), e.accepted) << joined;
        if (settings) {
            EXPECT_EQ(settings->calibration.stand.points_m.size(), e.points) << joined;
        }
    }
    const auto settings = parsed({"--stand", "1.5,1.5;4.5,1.5,1.2", "--heading-error", "10"});
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->calibration.stand.points_m[1][2], 1.2);
    EXPECT_EQ(settings->calibration.stand.dwell_s, 5);
    EXPECT_EQ(settings->calibration.pose_errors.heading_deg, 10);
    EXPECT_FALSE(settings->calibration.pose_errors.tilt_deg);
}

TEST(PoseErrors, StayWithinTheirBoundsAndRepeatWithTheSeed) {
    const anchorsim::TruePose placed = anchorsim::placed_pose({1, 0, 0}, 315);
    EXPECT_EQ(placed.x, 6);
    EXPECT_EQ(placed.heading_deg, 135);
    const anchorsim::PoseErrorSettings bounds{10.0, 5.0, 0.3};
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        const auto truth = anchorsim::draw_true_pose(placed, bounds, seed);
        EXPECT_LE(std::fabs(truth.heading_deg - placed.heading_deg), 10);
        EXPECT_LE(std::fabs(truth.tilt_deg), 5);
        EXPECT_LE(std::hypot(truth.x - placed.x, truth.y - placed.y), 0.3 + 1e-12);
        EXPECT_EQ(truth.z, placed.z);
        EXPECT_EQ(anchorsim::draw_true_pose(placed, bounds, seed).heading_deg, truth.heading_deg);
    }
    // Without errors the second anchor (at (6, 0) m, heading 135) sees a tag at (3, 1.5) m at
    // 135 - 153.43 = -18.43 degrees, reported as -18 (342); with a heading 10 degrees more, at
    // -8.43, reported as -8 (352).
    const auto same = anchorsim::draw_true_pose(placed, {}, 3);
    EXPECT_EQ(anchorsim::pose_report_geometry(same, 315, {0.5, 0.25, 0}, {}).norm, 342);
    auto turned = same;
    turned.heading_deg += 10;
    EXPECT_EQ(anchorsim::pose_report_geometry(turned, 315, {0.5, 0.25, 0}, {}).norm, 352);
    // Tilted 10 degrees up, it sees a tag on its own level 26.57 degrees aside below its line of
    // sight: asin(sin 10 cos 26.57) = 8.9 degrees down, reported as -8.
    auto tilted = same;
    tilted.tilt_deg = 10;
    EXPECT_EQ(anchorsim::pose_report_geometry(tilted, 315, {0.25, 0.25, 0}, {}).alt, -8);
}

}  // namespace
