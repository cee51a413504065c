// The consumers of the reading loop: each new result list reaches the result subscribers with the
// records its pass solved, and the position feed hands the smoothed positions to its listeners.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/position_feed.hpp"
#include "app/pipeline/result_subscribers.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

struct seen_update {
    std::shared_ptr<const app::position_list> list;
    std::vector<std::string> solved_tags;
};

class Subscribers : public PipelineTest {
  protected:
    void TearDown() override {
        for (const auto id : ids_) state.subscribers.remove(id);
        PipelineTest::TearDown();
    }
    void subscribe() {
        ids_.push_back(state.subscribers.add([this](const app::result_update& u) {
            seen_update seen{u.list, {}};
            for (const auto& record : *u.solved) seen.solved_tags.push_back(record->beaconId);
            updates.push_back(std::move(seen));
        }));
    }
    // One report of `tag` at (x, y) from every anchor of `list`.
    void report_round(const std::vector<app::anchor_ptr>& list, const std::string& tag, double x,
                      double y) {
        for (std::size_t i = 0; i < kSquare.size(); ++i) {
            app::get_angle_from_urc(
                state, report_line(tag, azimuth_towards(kSquare[i], x, y), 0, kSquare[i].bare),
                list[i].get(), list, std::nullopt);
        }
    }

    std::vector<seen_update> updates;
    std::vector<std::uint64_t> ids_;
};

TEST_F(Subscribers, EachBufferedListArrivesWithTheRecordsItsPassSolved) {
    // Counted by the rule of every anchor: a tag is solved once every anchor has a median.
    state.coverage.all_anchors = true;
    state.anchors.replace(square_anchors());
    const auto list = *state.anchors.snapshot();
    report_round(list, "FACE00000001", 2, 3);
    report_round(list, "FACE00000001", 2, 3);
    subscribe();
    // The second tag's first reports make no medians; its second round completes it at the last
    // anchor.
    report_round(list, "FACE00000002", 4, 1);
    report_round(list, "FACE00000002", 4, 1);
    report_round(list, "FACE00000001", 2, 3);

    ASSERT_FALSE(updates.empty());
    ASSERT_GE(state.coordinates.size(), updates.size());
    // The subscribers saw the lists the buffer holds, newest last.
    EXPECT_EQ(updates.back().list, state.coordinates.newest());
    std::vector<std::string> solved;
    for (const auto& update : updates) {
        // A report solves at most its own tag; every other record is reused.
        ASSERT_LE(update.solved_tags.size(), 1u);
        solved.insert(solved.end(), update.solved_tags.begin(), update.solved_tags.end());
    }
    const std::vector<std::string> expected = {"FACE00000002", "FACE00000001", "FACE00000001",
                                               "FACE00000001", "FACE00000001"};
    EXPECT_EQ(solved, expected);
    EXPECT_EQ(updates.back().list->size(), 2u);
}

TEST_F(Subscribers, ARemovedOrThrowingSubscriberCostsTheOthersNothing) {
    state.anchors.replace(square_anchors());
    const auto list = *state.anchors.snapshot();
    int removed_calls = 0;
    const auto removed = state.subscribers.add([&](const app::result_update&) { ++removed_calls; });
    ids_.push_back(state.subscribers.add(
        [](const app::result_update&) { throw std::runtime_error("subscriber failed"); }));
    subscribe();
    state.subscribers.remove(removed);

    report_round(list, "FACE00000001", 2, 3);
    report_round(list, "FACE00000001", 2, 3);

    EXPECT_EQ(removed_calls, 0);
    EXPECT_FALSE(updates.empty());
    EXPECT_EQ(result_lists(), updates.size());
}

TEST_F(Subscribers, TheFeedHandsOutTheSmoothedPositionsOncePerChangeOfTheBuffer) {
    state.anchors.replace(square_anchors());
    const auto list = *state.anchors.snapshot();
    report_round(list, "FACE00000001", 2, 3);
    report_round(list, "FACE00000001", 2, 3);

    app::position_feed feed(state.coordinates, std::chrono::milliseconds(5));
    std::mutex mutex;
    std::vector<app::lean_position_list> seen;
    const auto id = feed.add([&](const app::lean_position_list& positions) {
        std::lock_guard lock(mutex);
        seen.push_back(positions);
    });
    const auto wait_for = [&](std::size_t count) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard lock(mutex);
                if (seen.size() >= count) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    ASSERT_TRUE(wait_for(1));
    // Nothing new in the buffer: nothing new handed out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 1u);
        ASSERT_EQ(seen[0]->size(), 1u);
        EXPECT_EQ((*seen[0])[0].tag, "FACE00000001");
        EXPECT_NEAR((*seen[0])[0].x, 2, 0.1);  // whole-degree angles
        EXPECT_NEAR((*seen[0])[0].y, 3, 0.1);
    }
    report_round(list, "FACE00000001", 2, 3);
    EXPECT_TRUE(wait_for(2));
    feed.remove(id);
}

}  // namespace
