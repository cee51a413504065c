#include <tracking/tracker.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tracking::fix_outcome;
using tracking::position_fix;
using tracking::tracker;
using tracking::tracker_settings;

constexpr std::int64_t kStepMs = 50;  // 20 solved positions per second
constexpr double kNoise = 0.15;       // metres, one sigma per axis

struct point {
    double x, y;
};

// A walk on the 6 m plan: the true position at a time in seconds.
using path = std::function<point(double)>;

point straight(double t) {
    return {0.5 + 0.6 * t, 1.0 + 0.1 * t};
}
// Walks for 4 s, then stands.
point stop(double t) {
    return straight(std::min(t, 4.0));
}
// Reaches the wall at x = 5.5 after 5 s and comes back.
point bounce(double t) {
    const double x = 2.5 + 0.6 * t;
    return {x <= 5.5 ? x : 11.0 - x, 3.0};
}
point standing(double) {
    return {3.0, 2.0};
}

struct walk_case {
    const char* name;
    path truth;
    double seconds;
    double max_median;  // after the first second
    double max_p95;
};

struct errors {
    std::vector<double> values;
    double rank(double q) {
        std::sort(values.begin(), values.end());
        return values[static_cast<std::size_t>(q * (values.size() - 1))];
    }
};

// The track follows with less error than the raw fixes have (0.15 m per axis, about 0.18 m
// median horizontally), also across a stop and a turn at a wall.
TEST(Tracker, FollowsWalksWithLessErrorThanItsInput) {
    const walk_case cases[] = {
        {"straight walk", straight, 8, 0.12, 0.25},
        {"stop", stop, 10, 0.12, 0.25},
        {"turn at a wall", bounce, 10, 0.14, 0.33},
        {"standing", standing, 10, 0.1, 0.22},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker tracks(tracker_settings{});
        std::mt19937_64 random(20);
        std::normal_distribution<double> noise(0, kNoise);
        errors tracked, raw;
        for (std::int64_t ms = 0; ms <= c.seconds * 1000; ms += kStepMs) {
            const point p = c.truth(ms / 1000.0);
            const position_fix fix{p.x + noise(random), p.y + noise(random), 0, ms};
            tracks.add("T", fix);
            if (ms < 1000) continue;
            const auto states = tracks.states(ms);
            ASSERT_EQ(states.size(), 1u);
            tracked.values.push_back(std::hypot(states[0].state.x - p.x, states[0].state.y - p.y));
            raw.values.push_back(std::hypot(fix.x - p.x, fix.y - p.y));
        }
        EXPECT_LT(tracked.rank(0.5), c.max_median);
        EXPECT_LT(tracked.rank(0.5), raw.rank(0.5));
        EXPECT_LT(tracked.rank(0.95), c.max_p95);
    }
}

// The velocity comes out of the positions: 0.6 m/s along x on the straight walk, none once
// stopped (as a mean over the last 4 s, since each estimate carries the noise).
TEST(Tracker, EstimatesTheVelocity) {
    for (const auto& [truth, vx] : {std::pair{path(straight), 0.6}, std::pair{path(stop), 0.0}}) {
        tracker tracks(tracker_settings{});
        std::mt19937_64 random(3);
        std::normal_distribution<double> noise(0, kNoise);
        double sum_vx = 0, sum_vy = 0;
        int count = 0;
        for (std::int64_t ms = 0; ms <= 10000; ms += kStepMs) {
            const point p = truth(ms / 1000.0);
            tracks.add("T", {p.x + noise(random), p.y + noise(random), 0, ms});
            if (ms <= 6000) continue;
            const auto s = tracks.states(ms).at(0).state;
            sum_vx += s.vx;
            sum_vy += s.vy;
            ++count;
        }
        EXPECT_NEAR(sum_vx / count, vx, 0.1);
        EXPECT_NEAR(sum_vy / count, truth(10).y - truth(9).y, 0.1);
    }
}

// A burst of reflections far from the tag is rejected by the gate and moves the track by less
// than 0.2 m; a lasting jump is taken up after rejections_to_restart fixes.
TEST(Tracker, GateRejectsABurstOfOutliersButFollowsALastingJump) {
    struct burst_case {
        const char* name;
        int length;
        double offset;  // metres, along y
        bool restarts;
    } const cases[] = {
        {"single outlier", 1, 2.0, false},
        {"burst of five", 5, 1.5, false},
        {"burst of nine", 9, 3.0, false},
        {"lasting jump", 1000, 2.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker tracks(tracker_settings{});
        std::mt19937_64 random(7);
        std::normal_distribution<double> noise(0, kNoise);
        const std::int64_t burst_ms = 4000;
        double before_x = 0, before_y = 0;
        double moved = 0;
        int rejected = 0, restarted = 0;
        for (std::int64_t ms = 0; ms <= 8000; ms += kStepMs) {
            const point p = straight(ms / 1000.0);
            const int index = static_cast<int>((ms - burst_ms) / kStepMs);
            const bool outlier = ms >= burst_ms && index < c.length;
            const position_fix fix{p.x + noise(random),
                                   p.y + noise(random) + (outlier ? c.offset : 0), 0, ms};
            if (ms == burst_ms) {
                const auto s = tracks.states(ms - kStepMs).at(0).state;
                before_x = s.x + s.vx * kStepMs / 1000.0;
                before_y = s.y + s.vy * kStepMs / 1000.0;
            }
            const fix_outcome outcome = tracks.add("T", fix);
            rejected += outcome == fix_outcome::rejected;
            restarted += outcome == fix_outcome::restarted;
            if (outlier && !c.restarts) {
                const auto s = tracks.states(ms).at(0).state;
                const double ahead = (ms - burst_ms) / 1000.0;
                moved = std::max(moved, std::hypot(s.x - (before_x + 0.6 * ahead),
                                                   s.y - (before_y + 0.1 * ahead)));
            }
        }
        if (c.restarts) {
            EXPECT_EQ(restarted, 1);
            const auto s = tracks.states(8000).at(0).state;
            EXPECT_NEAR(s.y, straight(8).y + c.offset, 0.3);
        } else {
            EXPECT_EQ(restarted, 0);
            EXPECT_GE(rejected, c.length);
            EXPECT_LT(moved, 0.2);
        }
    }
}

// During a gap of 3 s the track coasts and its accuracy grows; afterwards the track resumes on
// the tag and the accuracy shrinks back.
TEST(Tracker, AccuracyGrowsInAGapAndTheTrackResumes) {
    struct gap_case {
        const char* name;
        path truth;
    } const cases[] = {{"walking", straight}, {"standing", standing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tracker tracks(tracker_settings{});
        std::mt19937_64 random(11);
        std::normal_distribution<double> noise(0, kNoise);
        const std::int64_t gap_start = 3000, gap_end = 6000;
        double before = 0, last_in_gap = 0;
        double previous = 0;
        for (std::int64_t ms = 0; ms <= 9000; ms += kStepMs) {
            const point p = c.truth(ms / 1000.0);
            if (ms > gap_start && ms < gap_end) {
                const auto states = tracks.states(ms);
                ASSERT_EQ(states.size(), 1u);
                EXPECT_GT(states[0].state.accuracy, previous);
                previous = last_in_gap = states[0].state.accuracy;
                continue;
            }
            const fix_outcome outcome =
                tracks.add("T", {p.x + noise(random), p.y + noise(random), 0, ms});
            if (ms == gap_end) {
                EXPECT_EQ(outcome, fix_outcome::accepted);
            }
            const auto s = tracks.states(ms).at(0).state;
            if (ms == gap_start) previous = before = s.accuracy;
            if (ms >= gap_end + 1000) {
                EXPECT_LT(std::hypot(s.x - p.x, s.y - p.y), 0.4) << "at " << ms << " ms";
                EXPECT_LT(s.accuracy, last_in_gap);
            }
        }
        EXPECT_GT(last_in_gap, 2 * before);
    }
}

// Tracks are kept per tag; a silent one is no longer reported after stale_ms and forgotten
// after forget_ms; positions that are not numbers are refused.
TEST(Tracker, KeepsTagsApartAndDropsSilentTracks) {
    tracker_settings settings;
    settings.stale_ms = 2000;
    settings.forget_ms = 4000;
    tracker tracks(settings);
    EXPECT_EQ(tracks.add("A", {1, 1, 0, 0}), fix_outcome::started);
    EXPECT_EQ(tracks.add("B", {4, 4, 0, 0}), fix_outcome::started);
    EXPECT_EQ(tracks.add("A", {NAN, 1, 0, 50}), fix_outcome::invalid);
    EXPECT_EQ(tracks.add("A", {1, INFINITY, 0, 50}), fix_outcome::invalid);
    for (std::int64_t ms = 50; ms <= 3000; ms += 50) tracks.add("A", {1, 1, 0, ms});
    auto states = tracks.states(1000);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].tag, "A");
    EXPECT_NEAR(states[0].state.x, 1, 1e-9);
    EXPECT_NEAR(states[1].state.x, 4, 1e-9);
    states = tracks.states(3000);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].tag, "A");
    EXPECT_EQ(tracks.states(5500).size(), 0u);
    EXPECT_EQ(tracks.counts().invalid, 2u);
    // B is forgotten and its next fix starts a new track; A, silent for less, goes on.
    EXPECT_EQ(tracks.add("B", {4, 4, 0, 5500}), fix_outcome::started);
    EXPECT_EQ(tracks.add("A", {1, 1, 0, 5500}), fix_outcome::accepted);
}

// With an input lag the track is reported that far ahead along its velocity.
TEST(Tracker, LooksAheadByTheInputLag) {
    tracker_settings settings;
    settings.input_lag_ms = 1000;
    settings.standing_speed = 0;
    tracker tracks(settings);
    for (std::int64_t ms = 0; ms <= 10000; ms += kStepMs) {
        const point p = straight(ms / 1000.0);
        tracks.add("T", {p.x, p.y, 0, ms});
    }
    const auto s = tracks.states(10000).at(0).state;
    EXPECT_NEAR(s.x, straight(11).x, 0.05);
    EXPECT_NEAR(s.y, straight(11).y, 0.05);
}

// For a standing tag the velocity is noise; the look-ahead fades out, so that it adds less of
// that noise than looking the whole lag ahead would.
TEST(Tracker, LooksLessAheadForAStandingTag) {
    double median[2] = {0, 0};
    for (int fading = 0; fading < 2; ++fading) {
        tracker_settings settings;
        settings.input_lag_ms = 1000;
        if (!fading) settings.standing_speed = 0;
        tracker tracks(settings);
        std::mt19937_64 random(5);
        std::normal_distribution<double> noise(0, kNoise);
        errors e;
        for (std::int64_t ms = 0; ms <= 20000; ms += kStepMs) {
            const point p = standing(0);
            tracks.add("T", {p.x + noise(random), p.y + noise(random), 0, ms});
            if (ms < 2000) continue;
            const auto s = tracks.states(ms).at(0).state;
            e.values.push_back(std::hypot(s.x - p.x, s.y - p.y));
        }
        median[fading] = e.rank(0.5);
    }
    EXPECT_LT(median[1], 0.8 * median[0]);
}

}  // namespace
