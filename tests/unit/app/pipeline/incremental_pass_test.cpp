// The reading loop's passes solve only the tag a report changed and reuse the other records. Fed
// the same report streams, they must give what a pass that solves every tag gives: the same
// result lists (tags, order, positions bit for bit, angles, button) and the same "/ws/angles"
// texts. A reused record keeps the calculation time and param_debug of the pass that solved it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <lsq_locator/lsq_locator.hpp>

#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/calculation.hpp"
#include "app/pipeline/position_smoothing.hpp"
#include "app/pipeline/tag_health.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

// The pass that solves every tag, written out plainly: tags in first-appearance order, each
// solved from the anchors it may use. Under the rule of every anchor those are the anchors with
// medians of it, and it is solved once every anchor of the list has some; under the rule of the
// anchors that hear it, the anchors whose newest report of it is at most the age old, and it is
// solved when every anchor is among them or at least the minimum of configured ones. One engine
// input per configured anchor used.
app::position_list rule_pass(const std::vector<app::anchor_ptr>& anchors, app::tag_buffers& buffers,
                             const app::coverage_rule& rule = {}, std::int64_t now_ms = 0) {
    std::vector<std::string> tags;
    for (const auto& anchor : anchors) {
        for (const auto& beacon : buffers.of(*anchor).beacons) {
            if (std::find(tags.begin(), tags.end(), beacon.beacon_id) == tags.end())
                tags.push_back(beacon.beacon_id);
        }
    }
    app::position_list result;
    for (const auto& tag : tags) {
        app::position_result record;
        record.beaconId = tag;
        std::vector<lsq_locator::PosAnchor> inputs;
        const app::BeaconAngles* last = nullptr;
        std::size_t usable = 0;
        for (const auto& anchor : anchors) {
            const auto index = app::find_beacon_index_for_anchor(buffers.of(*anchor), tag);
            if (!index || buffers.of(*anchor).beacons[*index].beacon_angles.empty()) continue;
            const auto& beacon = buffers.of(*anchor).beacons[*index];
            if (!rule.all_anchors && now_ms - beacon.last_report_ms > rule.max_age_ms) continue;
            ++usable;
            last = &beacon;
            const auto config = anchor->config();
            if (!config) continue;
            double h = 0, v = 0;
            for (const auto& m : last->beacon_angles) h += m.medianH, v += m.medianV;
            h /= static_cast<double>(last->beacon_angles.size());
            v /= static_cast<double>(last->beacon_angles.size());
            const auto mac = std::make_shared<const std::string>(anchor->mac);
            record.anglesH.push_back({mac, h, (*config)["azimuthAngle"]});
            record.anglesV.push_back({mac, v, (*config)["tiltAngle"]});
            inputs.push_back(app::make_pos_anchor(*config, h, v));
        }
        const bool every_anchor = usable == anchors.size();
        if (!every_anchor && (rule.all_anchors || inputs.size() < rule.min_anchors)) continue;
        if (inputs.empty()) return {};
        const auto xyz = lsq_locator::ls_algo_3d_v2(inputs);
        record.x = xyz[0];
        record.y = xyz[1];
        record.z = xyz[2];
        record.button = last->beacon_angles.front().button;
        for (const auto& m : last->beacon_angles) {
            if (m.button != record.button) record.button = -1;
        }
        result.push_back(std::move(record));
    }
    return result;
}

// The record as the pass that solves every tag would make it, apart from what depends on when and
// by which report it was solved.
void expect_same_solution(const app::position_result& got, const app::position_result& expected,
                          const std::string& line) {
    const auto angles = [](const std::vector<app::anchor_angle>& list) {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto& a : list) rows.push_back({*a.mac, a.mean, a.configured});
        return rows;
    };
    EXPECT_EQ(got.beaconId, expected.beaconId) << line;
    // Bit for bit.
    EXPECT_EQ(got.x, expected.x) << got.beaconId << " after " << line;
    EXPECT_EQ(got.y, expected.y) << got.beaconId << " after " << line;
    EXPECT_EQ(got.z, expected.z) << got.beaconId << " after " << line;
    EXPECT_EQ(angles(got.anglesH), angles(expected.anglesH)) << got.beaconId << " after " << line;
    EXPECT_EQ(angles(got.anglesV), angles(expected.anglesV)) << got.beaconId << " after " << line;
    EXPECT_EQ(got.button, expected.button) << got.beaconId << " after " << line;
    EXPECT_EQ(got.orvanex, 0);
    EXPECT_EQ(got.lat, 0);
    EXPECT_EQ(got.lon, 0);
}

struct StreamCase {
    const char* name;
    unsigned seed;
    int rounds;
    int tags;
    int late_tag_round;  // a tag first heard in this round
    int dropout_anchor;  // an anchor that falls silent for a while (-1: none)
    int dropout_from, dropout_to;
    int limit;              // angle limits -limit/limit on every anchor
    int reconfigure_round;  // one anchor turned by 2 degrees in this round (-1: never)
    // 0: the rule of every anchor; otherwise the rule of the anchors that hear a tag, with this
    // age. Each report comes kReportStepMs after the one before.
    std::int64_t max_age_ms = 0;
    // At the start of this round every third tag and the partial one are forgotten (-1: never);
    // they are heard again afterwards, as new tags.
    int forget_round = -1;
};

// The reading loop's clock in these streams: a report every kReportStepMs.
constexpr std::int64_t kReportStepMs = 5;
std::atomic<std::int64_t> stream_now{1700000000000};
std::int64_t stream_clock() {
    return stream_now.load();
}

class IncrementalPass : public PipelineTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(IncrementalPass, GivesTheListsAndTextsOfAPassOverEveryTag) {
    const auto& c = GetParam();
    state.report_clock = &stream_clock;
    state.coverage.all_anchors = c.max_age_ms == 0;
    if (c.max_age_ms > 0) state.coverage.max_age_ms = c.max_age_ms;
    const app::coverage_rule rule = state.coverage.rule();
    auto list = square_anchors();
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto config = pose(kSquare[i].x, kSquare[i].y, kSquare[i].azimuth);
        config["angleMin"] = -c.limit;
        config["angleMax"] = std::to_string(c.limit);  // limits may be stored as text
        list[i]->set_config(config);
    }

    std::mt19937 random(c.seed);
    std::uniform_real_distribution<double> place(0.5, 5.5);
    std::uniform_int_distribution<int> noise(-2, 2);
    std::bernoulli_distribution lost(0.1);
    struct tag_place {
        std::string id;
        double x, y;
    };
    std::vector<tag_place> tags;
    for (int t = 0; t < c.tags; ++t) {
        tags.push_back({"CAFE0000" + std::to_string(1000 + t), place(random), place(random)});
    }
    // Heard by three anchors only: never complete, solved only from the anchors that hear it.
    const std::string partial = "CAFE00009999";

    std::deque<app::result_list_ptr> reference_buffer;
    app::result_list_ptr previous;
    int passes = 0, reused = 0;
    // Records solved from every anchor, and from fewer (under the rule of the anchors that hear).
    int from_every_anchor = 0, from_fewer = 0;
    // The first pass after a forgetting, which must reuse the records of the tags kept.
    bool after_forget = false;
    for (int round = 0; round < c.rounds; ++round) {
        if (round == c.forget_round) {
            std::vector<std::string> forgotten{partial};
            for (int t = 0; t < c.tags; t += 3)
                forgotten.push_back(tags[static_cast<std::size_t>(t)].id);
            app::forget_tags(state, list, forgotten);
            after_forget = true;
        }
        if (round == c.reconfigure_round) {
            auto config = *list[1]->config();
            config["azimuthAngle"] = kSquare[1].azimuth + 2;
            list[1]->set_config(config);
        }
        struct report {
            std::size_t anchor;
            std::string tag, line;
        };
        std::vector<report> lines;
        for (std::size_t a = 0; a < kSquare.size(); ++a) {
            if (static_cast<int>(a) == c.dropout_anchor && round >= c.dropout_from &&
                round < c.dropout_to)
                continue;
            for (int t = 0; t < c.tags; ++t) {
                if (t == c.tags - 1 && round < c.late_tag_round) continue;
                if (lost(random)) continue;
                const auto& tag = tags[static_cast<std::size_t>(t)];
                lines.push_back(
                    {a, tag.id,
                     report_line(tag.id, azimuth_towards(kSquare[a], tag.x, tag.y) + noise(random),
                                 noise(random) * 20, kSquare[a].bare)});
            }
            if (a > 0)
                lines.push_back(
                    {a, partial, report_line(partial, noise(random), 0, kSquare[a].bare)});
        }
        std::shuffle(lines.begin(), lines.end(), random);

        for (const auto& [anchor_index, tag, line] : lines) {
            // A tag's first report from an anchor only creates its buffers: no pass.
            const bool pass =
                app::find_beacon_index_for_anchor(state.tags.of(*list[anchor_index]), tag)
                    .has_value();
            std::shared_ptr<const app::position_list> before;
            {
                if (!state.coordinates.empty()) before = state.coordinates.newest();
            }
            stream_now += kReportStepMs;
            app::get_angle_from_urc(state, line, nullptr, list);
            std::deque<app::result_list_ptr> buffer;
            { buffer = state.coordinates.copy(); }
            const bool appended = !buffer.empty() && buffer.back() != before;
            if (!pass) {
                ASSERT_FALSE(appended) << line;
                continue;
            }

            auto expected = rule_pass(list, state.tags, rule, stream_now);
            if (expected.empty()) {
                ASSERT_FALSE(appended) << line;
                continue;
            }
            ASSERT_TRUE(appended) << line;
            ++passes;
            const app::position_list& got = *buffer.back();
            ASSERT_EQ(got.size(), expected.size()) << line;
            for (std::size_t k = 0; k < got.size(); ++k)
                expect_same_solution(got[k], expected[k], line);
            // While every anchor hears a tag freshly, its record is the one of the rule of every
            // anchor.
            if (!rule.all_anchors) {
                const auto every = rule_pass(list, state.tags);
                for (std::size_t k = 0; k < got.size(); ++k) {
                    if (got[k].anglesH.size() < list.size()) {
                        ++from_fewer;
                        continue;
                    }
                    ++from_every_anchor;
                    const auto same = std::find_if(every.begin(), every.end(), [&](const auto& r) {
                        return r.beaconId == got[k].beaconId;
                    });
                    ASSERT_NE(same, every.end()) << got[k].beaconId << " after " << line;
                    expect_same_solution(got[k], *same, line);
                }
            }

            // Each record comes from this pass (the report's own tag) or from an earlier one.
            const int reused_before = reused;
            for (std::size_t k = 0; k < got.size(); ++k) {
                const auto& record = got[k];
                const app::position_result* earlier = nullptr;
                if (previous) {
                    for (const auto& old : *previous)
                        if (old.beaconId == record.beaconId) earlier = &old;
                }
                if (earlier != nullptr && got.shared(k).get() == earlier) {
                    ++reused;
                    EXPECT_NE(record.beaconId, tag) << "the report's own tag was not solved";
                } else {
                    ASSERT_TRUE(record.param_debug);
                    EXPECT_EQ(record.param_debug->last_uudf, line);
                }
            }
            previous = buffer.back();
            if (after_forget && got.size() > 2) {
                EXPECT_GT(reused, reused_before) << "the forgetting made every tag be solved again";
                after_forget = false;
            }

            // The reference's records with the calculation times and debug records of the
            // records under test, so that the streamed texts must match byte for byte.
            app::position_list reference;
            for (std::size_t k = 0; k < got.size(); ++k) {
                app::position_result record = expected[k];
                record.timestamp_cc_utc_ms = got[k].timestamp_cc_utc_ms;
                record.param_debug = got[k].param_debug;
                reference.push_back(std::move(record));
            }
            reference_buffer.push_back(std::make_shared<const app::position_list>(reference));
            if (reference_buffer.size() > app::num_coordinate_buffer) reference_buffer.pop_front();
            ASSERT_EQ(reference_buffer.size(), buffer.size());
            EXPECT_EQ(app::smooth_positions_text(buffer),
                      app::smooth_positions_text(reference_buffer))
                << line;
        }
    }
    // The streams are long enough to test something: many passes, most records reused.
    EXPECT_GT(passes, 100);
    EXPECT_GT(reused, passes);
    if (!rule.all_anchors) {
        EXPECT_GT(from_every_anchor, 0);
        EXPECT_GT(from_fewer, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, IncrementalPass,
    ::testing::Values(
        StreamCase{"SeveralTagsAndALateOne", 1, 30, 6, 12, -1, 0, 0, 90, -1},
        StreamCase{"FirstAnchorFallsSilentAndComesBack", 2, 30, 5, 0, 0, 8, 16, 90, -1},
        StreamCase{"OtherAnchorFallsSilentUnderNarrowLimits", 3, 30, 5, 20, 2, 5, 12, 25, -1},
        StreamCase{"AnchorTurnedMidStream", 4, 30, 4, 10, 3, 3, 6, 60, 15},
        // More tags than one chunk of a result list holds, completing in shuffled order.
        StreamCase{"TagsOverSeveralChunks", 5, 3, 66, 1, -1, 0, 0, 90, -1},
        // The anchors that hear a tag: an anchor leaves (its angles age out while it is silent)
        // and comes back; the first anchor leaves; an anchor joins late; many tags over chunks.
        StreamCase{"HeardAnchorLeavesAndComesBack", 6, 30, 5, 12, 2, 5, 14, 90, -1, 300},
        StreamCase{"HeardFirstAnchorLeavesAndComesBack", 7, 30, 5, 0, 0, 8, 18, 60, 20, 300},
        StreamCase{"HeardAnchorJoinsLate", 8, 24, 4, 6, 3, 0, 10, 90, -1, 300},
        StreamCase{"HeardTagsOverSeveralChunks", 9, 4, 66, 2, 1, 1, 3, 90, -1, 1000},
        // Tags forgotten amid the others, over several chunks, then heard again as new ones.
        StreamCase{"ForgottenTagsLeaveTheOthersRecords", 10, 4, 66, 1, -1, 0, 0, 90, -1, 0, 2},
        StreamCase{"HeardForgottenTagsLeaveTheOthersRecords", 11, 5, 66, 2, 1, 1, 3, 90, -1, 1000,
                   3}),
    [](const auto& info) { return std::string(info.param.name); });

// A pass that solves one tag shares every chunk of the previous list but the one holding that
// tag's record, so the cost of a list does not grow with the tags.
TEST_F(PipelineTest, APassThatSolvesOneTagMakesOneChunkAnew) {
    const auto list = square_anchors();
    const int tags = 3 * static_cast<int>(app::position_list::kChunkSize) + 5;
    const auto line_of = [](int t, std::size_t a) {
        return report_line("CAFE" + std::to_string(100000 + t), azimuth_towards(kSquare[a], 3, 2),
                           0, kSquare[a].bare);
    };
    for (int round = 0; round < 2; ++round) {
        for (int t = 0; t < tags; ++t) {
            for (std::size_t a = 0; a < kSquare.size(); ++a) {
                app::get_angle_from_urc(state, line_of(t, a), list[a].get(), list);
            }
        }
    }
    const auto newest = [this] { return state.coordinates.newest(); };
    const auto before = newest();
    ASSERT_EQ(before->size(), static_cast<std::size_t>(tags));
    const int solved_tag = static_cast<int>(app::position_list::kChunkSize) + 7;  // second chunk
    app::get_angle_from_urc(state, line_of(solved_tag, 2), list[2].get(), list);
    const auto after = newest();
    ASSERT_NE(after, before);
    ASSERT_EQ(after->chunks().size(), before->chunks().size());
    for (std::size_t k = 0; k < after->chunks().size(); ++k) {
        EXPECT_EQ(after->chunks()[k] == before->chunks()[k], k != 1) << "chunk " << k;
    }
    for (std::size_t i = 0; i < after->size(); ++i) {
        EXPECT_EQ(after->shared(i) == before->shared(i), i != static_cast<std::size_t>(solved_tag))
            << "record " << i;
    }
}

// A list keeps its records when a copy of it grows.
TEST(PositionList, ACopyThatGrowsLeavesTheOriginalAsItWas) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, app::position_list::kChunkSize - 1,
          app::position_list::kChunkSize, app::position_list::kChunkSize + 1}) {
        app::position_list original;
        for (std::size_t i = 0; i < size; ++i) {
            app::position_result record;
            record.beaconId = std::to_string(i);
            original.push_back(std::move(record));
        }
        app::position_list copy = original;
        app::position_result extra;
        extra.beaconId = "extra";
        copy.push_back(std::move(extra));
        ASSERT_EQ(original.size(), size);
        ASSERT_EQ(copy.size(), size + 1);
        std::size_t i = 0;
        for (const auto& record : original) EXPECT_EQ(record.beaconId, std::to_string(i++));
        EXPECT_EQ(i, size);
        EXPECT_EQ(copy.back().beaconId, "extra");
        EXPECT_EQ(app::position_list(copy.chunks()).size(), size + 1);
    }
    // Chunks that are not whole make no list.
    app::position_list::chunk half(2);
    EXPECT_THROW(app::position_list({std::make_shared<const app::position_list::chunk>(half),
                                     std::make_shared<const app::position_list::chunk>(half)}),
                 std::invalid_argument);
}

}  // namespace
