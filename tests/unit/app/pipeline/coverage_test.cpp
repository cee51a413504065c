// Tags positioned from the anchors that hear them: an anchor that never hears a tag leaves its
// positions as they were, and an anchor that stops hearing it leaves its solve as soon as its
// angles are too old, even when no report of that anchor or tag starts the pass.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/lean_positions.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

std::atomic<std::int64_t> coverage_now{1700000000000};
std::int64_t coverage_clock() {
    return coverage_now.load();
}

// The MAC texts the newest result list solved `tag` from, or nothing when it has no record.
std::optional<std::vector<std::string>> anchors_of(const app::pipeline& state,
                                                   const std::string& tag) {
    const auto newest = state.coordinates.newest();
    if (!newest) return std::nullopt;
    for (const auto& record : *newest) {
        if (record.beaconId != tag) continue;
        std::vector<std::string> macs;
        for (const auto& angle : record.anglesH) macs.push_back(*angle.mac);
        return macs;
    }
    return std::nullopt;
}

struct FifthAnchorCase {
    const char* name;
    bool configured;       // the fifth anchor has a pose
    bool hears_other_tag;  // it hears a tag of its own, never the two of the square
};

class FifthAnchor : public PipelineTest, public ::testing::WithParamInterface<FifthAnchorCase> {};

TEST_P(FifthAnchor, ThatNeverHearsATagLeavesItsPositionsAsTheyWere) {
    const auto& c = GetParam();
    app::pipeline square;  // the same reports without the fifth anchor
    const auto four = square_anchors();
    auto five = square_anchors();
    const square_anchor extra{"02:F1:A7:95:05:02", "02F1A7950502", 3, 0, 90};
    five.push_back(
        make_anchor(extra.mac, c.configured ? std::optional(pose(3, 0, 90)) : std::nullopt));
    const std::vector<std::pair<std::string, std::pair<double, double>>> tags = {
        {"FACE00000001", {2, 3}}, {"FACE00000002", {4.5, 1.5}}};
    for (int round = 0; round < 4; ++round) {
        for (std::size_t a = 0; a < kSquare.size(); ++a) {
            for (const auto& [tag, place] : tags) {
                const auto line = report_line(
                    tag, azimuth_towards(kSquare[a], place.first, place.second) + round % 2, 0,
                    kSquare[a].bare);
                app::get_angle_from_urc(square, line, four[a].get(), four);
                app::get_angle_from_urc(state, line, five[a].get(), five);
            }
        }
        if (c.hears_other_tag) {
            app::get_angle_from_urc(state, report_line("FACE0000FFFF", 0, 0, extra.bare),
                                    five[4].get(), five);
        }
    }
    const auto expected = square.coordinates.newest();
    const auto got = state.coordinates.newest();
    ASSERT_TRUE(expected);
    ASSERT_TRUE(got);
    ASSERT_EQ(expected->size(), tags.size());
    for (std::size_t k = 0; k < tags.size(); ++k) {
        const auto& want = (*expected)[k];
        const auto found = std::find_if(got->begin(), got->end(), [&](const auto& record) {
            return record.beaconId == want.beaconId;
        });
        ASSERT_NE(found, got->end()) << want.beaconId;
        EXPECT_EQ(found->x, want.x) << want.beaconId;
        EXPECT_EQ(found->y, want.y) << want.beaconId;
        EXPECT_EQ(found->z, want.z) << want.beaconId;
        EXPECT_EQ(found->anglesH.size(), kSquare.size()) << want.beaconId;
    }
}

INSTANTIATE_TEST_SUITE_P(Anchors, FifthAnchor,
                         ::testing::Values(FifthAnchorCase{"PlacedHearingAnotherTag", true, true},
                                           FifthAnchorCase{"UnconfiguredHearingNothing", false,
                                                           false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, AnAnchorThatStopsHearingATagLeavesItsSolveOnceItsAnglesAreTooOld) {
    state.report_clock = &coverage_clock;
    const std::int64_t max_age = state.coverage.max_age_ms;
    const auto list = square_anchors();
    const std::int64_t start = coverage_now;
    // Per anchor: the reports of tag T so far and the time of the last.
    std::vector<int> reports_of_t(kSquare.size(), 0);
    std::vector<std::int64_t> last_t(kSquare.size(), 0);
    bool seen_three = false, seen_gone = false;
    // A round a second: U from every anchor, T from every anchor at first, then from three, then
    // from the first alone.
    for (int round = 0; round < 14; ++round) {
        coverage_now = start + 1000 * round;
        const std::size_t hearing_t = round < 3 ? 4 : round < 8 ? 3 : 1;
        for (std::size_t a = 0; a < kSquare.size(); ++a) {
            for (const bool is_t : {false, true}) {
                if (is_t && a >= hearing_t) continue;
                coverage_now += 1;
                const std::string tag = is_t ? "FACE0000000T" : "FACE0000000U";
                app::get_angle_from_urc(
                    state,
                    report_line(tag, azimuth_towards(kSquare[a], is_t ? 2 : 4, is_t ? 3 : 1), 0,
                                kSquare[a].bare),
                    list[a].get(), list);
                if (is_t) {
                    ++reports_of_t[a];
                    last_t[a] = coverage_now;
                }
                // T's anchors: those with medians of it whose newest report is fresh, when at
                // least two; none otherwise.
                std::vector<std::string> fresh;
                for (std::size_t k = 0; k < kSquare.size(); ++k) {
                    if (reports_of_t[k] >= 2 && coverage_now - last_t[k] <= max_age)
                        fresh.push_back(kSquare[k].mac);
                }
                const auto used = anchors_of(state, "FACE0000000T");
                if (fresh.size() < 2) {
                    EXPECT_FALSE(used) << "round " << round << ", anchor " << a;
                    seen_gone = seen_gone || reports_of_t[0] > 5;
                } else {
                    ASSERT_TRUE(used) << "round " << round << ", anchor " << a;
                    EXPECT_EQ(*used, fresh) << "round " << round << ", anchor " << a;
                    seen_three = seen_three || fresh.size() == 3;
                }
            }
        }
    }
    EXPECT_TRUE(seen_three);
    EXPECT_TRUE(seen_gone);
}

}  // namespace

namespace {

// Two floors with the square's layout each: a tag between them is heard by four anchors of one
// floor and two of the other; which floor hears it with four changes over time.
TEST_F(PipelineTest, ATagsFloorFollowsTheBetterFixOnlyAfterTheSwitchTime) {
    state.report_clock = &coverage_clock;
    state.coverage.max_age_ms = 300;
    const std::int64_t switch_ms = state.coverage.floor_switch_ms;
    std::vector<app::anchor_ptr> list = square_anchors();
    const std::vector<std::string> upper_macs = {"02:F1:A7:A1:01:02", "02:F1:A7:A2:02:02",
                                                 "02:F1:A7:A3:03:02", "02:F1:A7:A4:04:02"};
    for (std::size_t i = 0; i < kSquare.size(); ++i) {
        auto config = pose(kSquare[i].x, kSquare[i].y, kSquare[i].azimuth, 0, 2.5);
        config["floor"] = 1;
        list.push_back(make_anchor(upper_macs[i], config));
    }
    const auto bare = [](const std::string& mac) {
        std::string text;
        for (char c : mac)
            if (c != ':') text += c;
        return text;
    };
    const std::string tag = "FACE0000F100";
    const std::int64_t start = coverage_now;
    std::optional<std::int64_t> switched_at;
    constexpr int kFlickerTicks = 25, kTicks = 60;
    for (int tick = 0; tick < kTicks; ++tick) {
        // Every 100 ms: four anchors of the better floor and two of the other hear the tag. Up
        // to tick 25 the better floor changes every 500 ms (a tag on a stair landing), then the
        // upper floor stays better.
        const bool upper_better = tick >= kFlickerTicks || (tick / 5) % 2 == 1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const bool upper = i >= kSquare.size();
            const std::size_t place = i % kSquare.size();
            if (upper != upper_better && place >= 2) continue;
            coverage_now = start + 100 * tick + static_cast<std::int64_t>(i);
            app::get_angle_from_urc(
                state,
                report_line(tag, azimuth_towards(kSquare[place], 2, 3), 0,
                            upper ? bare(upper_macs[place]) : kSquare[place].bare),
                list[i].get(), list);
            const auto newest = state.coordinates.newest();
            if (!newest || newest->empty()) continue;
            const auto& record = newest->back();
            ASSERT_EQ(record.beaconId, tag);
            if (record.floor == 1 && !switched_at) switched_at = coverage_now.load();
            // Once moved up, it stays; and a record uses the anchors of its floor alone.
            EXPECT_EQ(record.floor, switched_at ? 1 : 0) << "tick " << tick;
            for (const auto& angle : record.anglesH) {
                const bool upper_mac =
                    std::find(upper_macs.begin(), upper_macs.end(), *angle.mac) != upper_macs.end();
                EXPECT_EQ(upper_mac, record.floor == 1) << *angle.mac << ", tick " << tick;
            }
            EXPECT_EQ(app::lean_positions({newest}).back().floor, record.floor);
        }
    }
    // It moved up no sooner than the switch time after the upper floor became better for good,
    // and not much later (the lower floor's extra anchors age out first).
    ASSERT_TRUE(switched_at);
    const std::int64_t better_from = start + 100 * kFlickerTicks;
    EXPECT_GE(*switched_at - better_from, switch_ms);
    EXPECT_LE(*switched_at - better_from, switch_ms + state.coverage.max_age_ms + 200);
}

}  // namespace
