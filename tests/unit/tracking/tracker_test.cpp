// The tracker library on its own: the stated radius, the prediction to a later time, and the
// bounds on what outside ids can make it keep. The motion cases on the demo's bearings are in
// tests/unit/app/tracking (they need the server's reading of a report).
#include <tracking/confidence_radius.hpp>
#include <tracking/tracker.hpp>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

// The share of a Gaussian's draws inside the radius is what the radius says, for round, flat and
// tilted covariances.
TEST(ConfidenceRadius, HoldsNinetyFivePercentOfTheDraws) {
    struct covariance_case {
        double sx, sy, rho;
    };
    const covariance_case cases[] = {
        {0.1, 0.1, 0}, {0.2, 0.02, 0}, {0.05, 0.15, 0.7}, {0.3, 0.3, -0.9}, {1.0, 0.5, 0.2}};
    std::mt19937_64 random(5);
    std::normal_distribution<double> unit(0, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sx);
        const double xy = c.rho * c.sx * c.sy;
        const double r = tracking::confidence_radius(c.sx * c.sx, xy, c.sy * c.sy);
        int inside = 0;
        const int draws = 200000;
        for (int i = 0; i < draws; ++i) {
            const double a = unit(random), b = unit(random);
            const double x = c.sx * a;
            const double y = c.sy * (c.rho * a + std::sqrt(1 - c.rho * c.rho) * b);
            if (std::hypot(x, y) <= r) ++inside;
        }
        EXPECT_NEAR(static_cast<double>(inside) / draws, tracking::kConfidence, 0.004);
    }
    EXPECT_EQ(tracking::confidence_radius(0, 0, 0), 0);
}

TEST(TrackState, MovesAlongItsVelocityAndGrowsItsRadius) {
    tracking::track_snapshot s;
    s.x = 1;
    s.y = 2;
    s.vx = 0.5;
    s.vy = -1;
    s.pxx = s.pyy = 0.01;
    s.vxx = s.vyy = 0.04;
    s.acceleration_noise = 1;
    s.time_ms = 1000;
    const auto now = tracking::state_at(s, 1000);
    const auto later = tracking::state_at(s, 3000);
    EXPECT_DOUBLE_EQ(later.x, 2);
    EXPECT_DOUBLE_EQ(later.y, 0);
    EXPECT_EQ(later.time_ms, 3000);
    EXPECT_EQ(later.report_ms, 1000);
    EXPECT_NEAR(now.accuracy, 2.4477 * 0.1, 1e-3);
    EXPECT_GT(later.accuracy, 3 * now.accuracy);
    // Never before the newest bearing.
    EXPECT_EQ(tracking::state_at(s, 10).time_ms, 1000);
}

// A bearing from an anchor at the origin facing +x that sees `to` exactly.
lsq_locator::PosAnchor sight_towards(double x, double y) {
    const double phi = std::atan2(y, x) * 180 / std::numbers::pi;
    return lsq_locator::PosAnchor(0, 0, 0, 1, {}, {}, phi, 90);
}

TEST(Tracker, WaitsForAStartAndKeepsWithinItsBounds) {
    tracking::tracker_settings settings;
    settings.max_tracks = 64;
    tracking::tracker tracks(settings);
    const auto sight = sight_towards(3, 1);
    tracking::bearing b{"A", &sight, 0, 0, 1000, 0, {}};
    EXPECT_EQ(tracks.add("T", b, nullptr), tracking::bearing_outcome::waiting);
    const tracking::start_point start{3, 1, 0};
    EXPECT_EQ(tracks.add("T", b, &start), tracking::bearing_outcome::started);
    b.time_ms += 10;
    EXPECT_EQ(tracks.add("T", b, &start), tracking::bearing_outcome::accepted);

    // A stream of new tag ids and anchor ids keeps at most the bound of each.
    for (int i = 0; i < 5000; ++i) {
        b.time_ms += 1;
        const std::string anchor = "anchor" + std::to_string(i);
        b.anchor_id = anchor;
        tracks.add("tag" + std::to_string(i), b, &start);
        ASSERT_LE(tracks.size(), settings.max_tracks);
    }
    EXPECT_GT(tracks.counts().evicted, 0u);
    EXPECT_LE(tracks.anchors().size(), tracking::anchor_residuals::kMostAnchors);

    // Silent tracks are no longer reported, then forgotten with their anchors.
    EXPECT_FALSE(tracks.snapshots(b.time_ms).empty());
    EXPECT_TRUE(tracks.snapshots(b.time_ms + 6000).empty());
    EXPECT_GT(tracks.size(), 0u);
    tracks.snapshots(b.time_ms + 61000);
    EXPECT_EQ(tracks.size(), 0u);
    EXPECT_TRUE(tracks.anchors().empty());
}

// On a site of floors a track follows the floor the calculation chose: an anchor of another floor
// (whose pose is in its own floor's frame) never moves it, and a change of floor starts it afresh.
TEST(Tracker, TakesBearingsOnlyFromItsTagsFloor) {
    tracking::tracker tracks(tracking::tracker_settings{});
    const auto sight = sight_towards(3, 1);
    const tracking::start_point start{3, 1, 0};
    tracking::bearing b{"A", &sight, 0, 0, 1000, 1, 1};
    EXPECT_EQ(tracks.add("T", b, &start), tracking::bearing_outcome::started);
    b.tag_floor.reset();
    b.time_ms += 10;
    EXPECT_EQ(tracks.add("T", b, nullptr), tracking::bearing_outcome::accepted);

    const auto elsewhere = sight_towards(1, 3);
    tracking::bearing other{"B", &elsewhere, 0, 0, 1020, 0, {}};
    EXPECT_EQ(tracks.add("T", other, nullptr), tracking::bearing_outcome::unusable);
    const auto snapshots = tracks.snapshots(1020);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].floor, 1);
    EXPECT_NEAR(snapshots[0].x, 3, 0.05);
    EXPECT_NEAR(snapshots[0].y, 1, 0.05);

    other.tag_floor = 0;
    other.time_ms = 1030;
    const tracking::start_point below{1, 3, 0};
    EXPECT_EQ(tracks.add("T", other, &below), tracking::bearing_outcome::started);
    EXPECT_EQ(tracks.snapshots(1030).at(0).floor, 0);
}

}  // namespace
