// The pose fit on bearings made from known true poses, and the angle model it inverts.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/calibration/pose_fit.hpp"
#include "app/calibration/truth_path.hpp"
#include "app/pipeline/calculation.hpp"
#include "synthetic_bearings.hpp"

namespace {

using app::calibration::anchor_pose;
using app::calibration::fit_choice;
using app::calibration::fit_pose;
using calibration_synthetic::heading_difference;
using calibration_synthetic::observations_at;

// The angles the fit predicts must be those under which the position calculation, given them,
// looks from the anchor towards the point.
TEST(CalibrationAngleModel, SeenAnglesPointTheCalculationAtThePoint) {
    struct example {
        anchor_pose pose;
        Eigen::Vector3d point;
    };
    const example examples[] = {
        {{0, 0, 0, 45, 0}, {3, 3, 0}},          {{6, 0, 2.5, 135, -20}, {4, 1, 1}},
        {{0, 6, 2.5, 315, -30}, {1.5, 2, 0.5}}, {{6, 6, 1, 225, 10}, {2, 5, 2.5}},
        {{1, 2, 3, 350, 0}, {4, 0, 3}},
    };
    for (const auto& [pose, point] : examples) {
        const auto seen = app::calibration::angles_seen(pose, point);
        const nlohmann::ordered_json config = {{"x", pose.x},
                                               {"y", pose.y},
                                               {"z", pose.z},
                                               {"azimuthAngle", pose.heading},
                                               {"tiltAngle", pose.tilt}};
        const auto input = app::make_pos_anchor(config, seen.azimuth, seen.elevation);
        const double t = input.lm.theta, p = input.lm.phi;
        const Eigen::Vector3d sight =
            input.trM *
            Eigen::Vector3d(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
        const Eigen::Vector3d towards =
            (point - Eigen::Vector3d(pose.x, pose.y, pose.z)).normalized();
        EXPECT_NEAR((sight.normalized() - towards).norm(), 0, 1e-9)
            << "heading " << pose.heading << " tilt " << pose.tilt;
    }
}

// Anchors of a 6 m room high on the walls, looking down, and a tag held at 1 m on six points.
const anchor_pose kNominal[] = {
    {0, 0, 2.5, 45, -15},
    {6, 0, 2.5, 135, -15},
    {0, 6, 2.5, 315, -15},
    {6, 6, 2.5, 225, -15},
};
const std::vector<Eigen::Vector3d> kStandingPoints = {{1.5, 1.5, 1}, {4.5, 1.5, 1}, {3, 3, 1},
                                                      {1.5, 4.5, 1}, {4.5, 4.5, 1}, {3, 5, 1}};

struct fit_case {
    const char* name;
    anchor_pose error;  // true pose minus nominal
    fit_choice fit;
    std::vector<Eigen::Vector3d> points;
    int per_point;
    const char* failure;  // nullptr: the fit must find the true pose
};

TEST(CalibrationPoseFit, FindsTheTruePoseOrNamesWhyNot) {
    // From the first anchor (0, 0, 2.5) along (1, 1, -0.5).
    const std::vector<Eigen::Vector3d> on_one_line = {{2, 2, 1.5}, {3, 3, 1}, {4, 4, 0.5}};
    const fit_case cases[] = {
        {"heading only", {0, 0, 0, 10, 0}, {true, false, false}, kStandingPoints, 100, nullptr},
        {"tilt only", {0, 0, 0, 0, 6}, {false, true, false}, kStandingPoints, 100, nullptr},
        {"position", {0.25, -0.2, 0.1, 0, 0}, {false, false, true}, kStandingPoints, 100, nullptr},
        {"all", {0.2, 0.15, -0.1, -10, 4}, {true, true, true}, kStandingPoints, 100, nullptr},
        {"degenerate: points on one line from the anchor",
         {0, 0, 0, 5, 0},
         {true, true, false},
         on_one_line,
         100,
         "one line from the anchor"},
        {"degenerate: two points cannot fix five values",
         {0.1, 0, 0, 5, 0},
         {true, true, true},
         {{1, 4, 1}, {5, 4, 1}},
         100,
         "degenerate"},
        {"too few samples",
         {0, 0, 0, 10, 0},
         {true, false, false},
         {{3, 3, 1}, {4, 1, 1}},
         5,
         "too few samples"},
    };
    for (const auto& c : cases) {
        for (std::uint64_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            for (std::size_t a = 0; a < std::size(kNominal); ++a) {
                // The point set of the degenerate case lies on a line from the first anchor only.
                if (c.failure != nullptr && a > 0) break;
                const anchor_pose& nominal = kNominal[a];
                anchor_pose truth = nominal;
                truth.x += c.error.x;
                truth.y += c.error.y;
                truth.z += c.error.z;
                truth.heading += c.error.heading;
                truth.tilt += c.error.tilt;
                const auto observations =
                    observations_at(truth, c.points, c.per_point, 1.0, seed * 10 + a);
                const auto result = fit_pose(nominal, observations, c.fit);
                if (c.failure != nullptr) {
                    EXPECT_FALSE(result.after.has_value());
                    EXPECT_NE(result.failure.find(c.failure), std::string::npos) << result.failure;
                    continue;
                }
                ASSERT_TRUE(result.after.has_value()) << result.failure;
                const anchor_pose& after = *result.after;
                EXPECT_LT(heading_difference(after.heading, truth.heading), 0.5);
                EXPECT_NEAR(after.tilt, truth.tilt, 1.0);
                EXPECT_NEAR(after.x, truth.x, 0.05);
                EXPECT_NEAR(after.y, truth.y, 0.05);
                EXPECT_NEAR(after.z, truth.z, 0.05);
                EXPECT_LT(result.rms_deg_after, result.rms_deg_before);
                EXPECT_EQ(result.samples, observations.size());
            }
        }
    }
}

// Reflections pull a plain least-squares fit off; the robust loss keeps the heading.
TEST(CalibrationPoseFit, ReflectionsDoNotPullTheHeading) {
    anchor_pose truth = kNominal[0];
    truth.heading += 8;
    auto observations = observations_at(truth, kStandingPoints, 100, 1.0, 7);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> view(-90, 90);
    for (std::size_t i = 0; i < observations.size(); i += 10)
        observations[i].azimuth = view(random);
    const auto result = fit_pose(kNominal[0], observations, {true, true, false});
    ASSERT_TRUE(result.after.has_value()) << result.failure;
    EXPECT_LT(heading_difference(result.after->heading, truth.heading), 0.5);
}

TEST(CalibrationTruthPath, InterpolatesOnlyWhereTheTagIsKnown) {
    using app::calibration::truth_path;
    // Out of order on purpose: the path sorts by time.
    const truth_path path({{3000, {2, 0, 0}},
                           {1000, {0, 0, 0}},
                           {2000, {1, 0, 0}},
                           {9000, {2, 0, 0}},
                           {12000, {5, 0, 0}}});
    struct probe {
        std::int64_t time_ms;
        std::optional<double> x;
    };
    const probe probes[] = {
        {999, std::nullopt},                           // before the first sample
        {1000, 0.0},                                   // a sample's own time
        {1500, 0.5},                                   // between samples 1 s apart
        {2750, 1.75},          {6000, 2.0},            // 6 s apart, but the tag stood at one point
        {10500, std::nullopt},                         // 3 s apart and moving: unknown
        {12000, 5.0},          {12001, std::nullopt},  // after the last
    };
    for (const auto& [time, x] : probes) {
        const auto at = path.at(time);
        ASSERT_EQ(at.has_value(), x.has_value()) << time;
        if (x) {
            EXPECT_NEAR(at->x(), *x, 1e-12) << time;
        }
    }
}

}  // namespace
