#include "app/tracking/chosen_positions.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/pipeline/coordinate_buffer.hpp"

namespace {

std::vector<tracking::tag_track> one_track() {
    tracking::tag_track t;
    t.tag = "FACE00000001";
    t.state.x = 1.5;
    t.state.y = 2.5;
    t.state.time_ms = 2000;
    t.state.report_ms = 1990;
    return {t};
}

// "tracking" "positions" decides which stream reaches the MQTT publisher and the history; the
// tracked one only while the tracker runs, and then on the feed's thread at its next call (the
// feed calls when the coordinate buffer changed).
TEST(ChosenPositions, TakesTheTrackedPositionsOnlyWhenChosen) {
    struct choice_case {
        const char* name;
        nlohmann::ordered_json tracking;
        bool tracked;
    };
    const choice_case cases[] = {
        {"default", nlohmann::ordered_json::object(), false},
        {"filtered", {{"positions", "filtered"}}, false},
        {"tracked", {{"positions", "tracked"}}, true},
        {"tracked, tracking off", {{"positions", "tracked"}, {"enabled", false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::coordinate_buffer buffer;
        app::position_feed feed(buffer);
        app::track_listeners listeners;
        std::mutex got_mutex;
        std::vector<app::lean_position> got;
        const auto tracked_arrived = [&] {
            std::lock_guard lock(got_mutex);
            return !got.empty();
        };
        {
            app::chosen_positions chosen(nlohmann::ordered_json{{"tracking", c.tracking}}, feed,
                                         listeners, [&](const app::lean_position_list& list) {
                                             std::lock_guard lock(got_mutex);
                                             if (list) got = *list;
                                         });
            EXPECT_EQ(chosen.tracked(), c.tracked);
            listeners.publish(one_track());
            // The buffer changes until the feed has called (generously); a stream that must not
            // bring the track has no way to it.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (c.tracked && !tracked_arrived() && std::chrono::steady_clock::now() < end) {
                buffer.append(app::position_list(), std::nullopt);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // Gone with the object.
        listeners.publish(one_track());
        std::lock_guard lock(got_mutex);
        if (c.tracked) {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].tag, "FACE00000001");
            EXPECT_EQ(got[0].x, 1.5);
            EXPECT_EQ(got[0].time, 1990);
        } else {
            EXPECT_TRUE(got.empty());
        }
    }
}

}  // namespace
