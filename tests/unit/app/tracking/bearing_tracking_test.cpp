// The tracker on the demo's bearings, in-process: each motion case on a fixed seed against the
// truth, with bounds the solved-position tracker with its look-ahead did not meet (its medians
// were 0.14-0.35 m moving and 0.05 m standing with 2 degree noise).
#include <gtest/gtest.h>

#include "synthetic_demo.hpp"

namespace {

using synthetic::run;
using synthetic::run_options;

struct motion_case {
    const char* name;
    synthetic::path truth;
    anchorsim::AngleErrorSettings errors;
    double seconds;
    double max_median, max_p95;
};

TEST(BearingTracking, FollowsEachMotionCaseNearTheTruth) {
    const motion_case cases[] = {
        {"straight, 2 deg", synthetic::straight, {2, 0, 0}, 8, 0.07, 0.18},
        {"turns at walls, 2 deg", synthetic::bouncing(0.6), {2, 0, 0}, 20, 0.08, 0.22},
        {"turns at walls, 5 deg", synthetic::bouncing(0.6), {5, 0, 0}, 20, 0.16, 0.40},
        {"fast turns 1.5 m/s, 2 deg", synthetic::bouncing(1.5), {2, 0, 0}, 20, 0.12, 0.35},
        {"standing, 2 deg", synthetic::standing, {2, 0, 0}, 20, 0.03, 0.07},
        {"20 % outliers, 2 deg", synthetic::bouncing(0.6), {2, 0.2, 0}, 20, 0.09, 0.25},
        {"20 % dropouts, 2 deg", synthetic::bouncing(0.6), {2, 0, 0.2}, 20, 0.08, 0.22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_options o;
        o.errors = c.errors;
        o.seconds = c.seconds;
        const auto result = run(c.truth, o);
        ASSERT_GT(result.errors.size(), 50u);
        const double median = synthetic::rank(result.errors, 0.5);
        const double p95 = synthetic::rank(result.errors, 0.95);
        EXPECT_LT(median, c.max_median);
        EXPECT_LT(p95, c.max_p95);
        // The stated radius holds about what it says (95 %).
        const double inside =
            static_cast<double>(result.inside_accuracy) / static_cast<double>(result.errors.size());
        EXPECT_GT(inside, 0.85);
        // Outliers in any number never restart a good track.
        EXPECT_EQ(result.counts.restarted, 0u);
    }
}

}  // namespace

namespace {

// A standing tag's track fed `seconds` of clean reports (2 degree noise), then `extra`.
struct standing_track {
    tracking::tracker tracks{tracking::tracker_settings{}};
    std::vector<app::configured_pose> poses;
    std::vector<anchorsim::AngleErrors> errors;
    std::int64_t ms = 0;
    synthetic::point truth = synthetic::standing(0);

    standing_track() {
        for (std::size_t k = 0; k < std::size(synthetic::kAnchors); ++k) {
            poses.push_back(synthetic::pose_of(synthetic::kAnchors[k]));
            errors.emplace_back(anchorsim::AngleErrorSettings{2, 0, 0}, 100 + k);
        }
    }
    tracking::bearing_outcome feed(std::size_t k, double azimuth_offset = 0) {
        ms += 13;
        auto angles = synthetic::report(synthetic::kAnchors[k], truth, errors[k]);
        const auto sight = app::report_bearing(poses[k], angles->first + azimuth_offset,
                                               angles->second, app::angle_rounding::simulator);
        const tracking::bearing b{synthetic::kAnchors[k].mac,
                                  &sight->sight,
                                  sight->variance_phi,
                                  sight->variance_theta,
                                  ms,
                                  0,
                                  {}};
        const tracking::start_point start{truth.x, truth.y, 0};
        return tracks.add("T", b, &start);
    }
    void feed_all(double seconds) {
        for (int i = 0; i < seconds * 80; ++i) feed(static_cast<std::size_t>(i) % 4);
    }
    synthetic::point position() {
        const auto s = tracks.snapshots(ms);
        return {s.at(0).x, s.at(0).y};
    }
};

double distance(synthetic::point a, synthetic::point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

TEST(BearingTracking, OneAnchorsReflectionsNeverMoveTheTrack) {
    standing_track t;
    t.feed_all(10);
    const synthetic::point before = t.position();
    // A burst of reflections 30 degrees off at one anchor, the others reporting as usual.
    int rejected = 0;
    for (int i = 0; i < 200; ++i) {
        const std::size_t k = static_cast<std::size_t>(i) % 4;
        const auto outcome = t.feed(k, k == 2 ? 30.0 : 0.0);
        if (outcome == tracking::bearing_outcome::rejected) ++rejected;
    }
    EXPECT_EQ(rejected, 50);
    EXPECT_LT(distance(t.position(), before), 0.02);
    EXPECT_EQ(t.tracks.counts().restarted, 0u);
}

TEST(BearingTracking, ATagThatReallyMovedElsewhereIsFoundAgain) {
    standing_track t;
    t.feed_all(10);
    // Carried off two metres at once: every bearing misses the track, which starts again at
    // the tag's solved position.
    t.truth = {t.truth.x + 2.0, t.truth.y - 1.0};
    t.feed_all(4);
    EXPECT_LT(distance(t.position(), t.truth), 0.05);
    EXPECT_LE(t.tracks.counts().restarted, 1u);
}

// The whole degrees: the simulator truncates, which without the half-degree correction pulls a
// standing tag aside by several centimetres.
TEST(BearingTracking, WholeDegreesDoNotBiasAStandingTag) {
    struct rounding_case {
        app::angle_rounding rule;
        double max_median;
    };
    run_options o;
    o.errors = {2, 0, 0};
    o.seconds = 30;
    o.warm_up_s = 10;
    o.rounding = app::angle_rounding::simulator;
    const double corrected = synthetic::rank(run(synthetic::standing, o).errors, 0.5);
    o.rounding = app::angle_rounding::exact;
    const double ignored = synthetic::rank(run(synthetic::standing, o).errors, 0.5);
    EXPECT_LT(corrected, 0.015);
    EXPECT_GT(ignored, corrected + 0.01);
}

// Anchors that report twice as often give a track at least as good: nothing in it assumes a
// report rate.
TEST(BearingTracking, FasterAnchorsAreNoWorse) {
    run_options o;
    o.errors = {2, 0, 0};
    const double at_20 = synthetic::rank(run(synthetic::bouncing(0.6), o).errors, 0.5);
    o.period_ms = 25;
    const double at_40 = synthetic::rank(run(synthetic::bouncing(0.6), o).errors, 0.5);
    EXPECT_LT(at_40, at_20 + 0.005);
}

TEST(BearingTracking, AMisalignedAnchorShowsInItsResiduals) {
    run_options o;
    o.errors = {2, 0, 0};
    o.first_anchor_offset = 3;
    const auto result = run(synthetic::bouncing(0.6), o);
    ASSERT_EQ(result.anchors.size(), 4u);
    // Ordered by MAC, as the demo's anchors are. The anchor facing it across the diagonal sees
    // the track moved aside by part of the error too; the two off the diagonal hardly.
    const auto& misaligned = result.anchors[0];
    EXPECT_EQ(misaligned.anchor, synthetic::kAnchors[0].mac);
    EXPECT_LT(misaligned.phi_mean_deg, -1.2);
    for (const auto& a : result.anchors) {
        SCOPED_TRACE(a.anchor);
        EXPECT_NEAR(a.phi_spread_deg, 2.1, 0.6);
        EXPECT_NEAR(a.theta_mean_deg, 0, 0.5);
        if (&a != &misaligned) {
            EXPECT_LT(std::abs(a.phi_mean_deg), std::abs(misaligned.phi_mean_deg));
        }
    }
    EXPECT_LT(std::abs(result.anchors[1].phi_mean_deg), 0.6);
    EXPECT_LT(std::abs(result.anchors[2].phi_mean_deg), 0.6);
}

}  // namespace
