#include "app/tracking/tracks_service.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<const app::position_result> solved(const std::string& tag, double x, double y,
                                                   std::int64_t ms) {
    app::position_result record;
    record.beaconId = tag;
    record.x = x;
    record.y = y;
    record.newest_report_ms = ms;
    return std::make_shared<const app::position_result>(std::move(record));
}

// Waits (generously) for a message that `accept` takes.
template <typename Accept>
nlohmann::json wait_for_message(const app::tracks_service& service, Accept accept) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    std::uint64_t seen = 0;
    while (std::chrono::steady_clock::now() < end) {
        const auto newest = service.newest();
        if (newest.number != seen && newest.text) {
            seen = newest.number;
            const auto message = nlohmann::json::parse(*newest.text);
            if (accept(message)) return message;
        }
        std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no such message";
    return nullptr;
}

TEST(TracksService, TracksEachSolvedTagAndStreamsItsState) {
    app::result_subscribers subscribers;
    app::track_listeners listeners;
    std::mutex heard_mutex;
    std::size_t heard = 0;
    listeners.add([&](const std::vector<tracking::tag_track>& tracks) {
        std::lock_guard lock(heard_mutex);
        heard = std::max(heard, tracks.size());
    });
    tracking::tracker_settings settings;
    auto service = std::make_unique<app::tracks_service>(settings, subscribers, 20ms, &listeners);
    const auto list = std::make_shared<const app::position_list>();
    const std::int64_t start = wall_ms();
    for (int i = 0; i < 40; ++i) {
        std::vector<std::shared_ptr<const app::position_result>> records = {
            solved("FACE00000001", 1.0 + 0.03 * i, 2.0, start + 50 * i),
            solved("FACE00000002", 4.0, 4.0, start + 50 * i)};
        subscribers.publish({list, &records});
    }
    const auto message = wait_for_message(*service, [](const nlohmann::json& m) {
        return m.size() == 2 && m[0]["x"].get<double>() > 1.9;
    });
    ASSERT_EQ(message.size(), 2u);
    const auto& first = message[0];
    EXPECT_EQ(first["tag"], "FACE00000001");
    for (const char* key : {"tag", "x", "y", "z", "vx", "vy", "vz", "accuracy", "time"}) {
        EXPECT_TRUE(first.contains(key)) << key;
    }
    EXPECT_NEAR(first["vx"].get<double>(), 0.6, 0.2);
    EXPECT_NEAR(first["y"].get<double>(), 2.0, 0.05);
    EXPECT_GT(first["accuracy"].get<double>(), 0);
    EXPECT_EQ(message[1]["tag"], "FACE00000002");
    EXPECT_NEAR(message[1]["x"].get<double>(), 4.0, 0.05);
    EXPECT_EQ(service->current_counts().dropped, 0u);
    EXPECT_EQ(service->current_counts().queued, 80u);

    {
        std::lock_guard lock(heard_mutex);
        EXPECT_EQ(heard, 2u);  // the listeners were given the same states
    }

    // Once stopped, it is no longer subscribed.
    service.reset();
    EXPECT_TRUE(subscribers.empty());
}

TEST(TracksService, AFullQueueDropsAndCounts) {
    app::result_subscribers subscribers;
    // One result update with more records than the queue holds: they enter under one lock, so
    // the queue fills before the thread can take any.
    app::tracks_service service(tracking::tracker_settings{}, subscribers, 20ms);
    const auto list = std::make_shared<const app::position_list>();
    std::vector<std::shared_ptr<const app::position_result>> records;
    for (std::size_t i = 0; i < app::tracks_service::kQueueLimit + 100; ++i) {
        records.push_back(solved("T", 1, 1, wall_ms()));
    }
    subscribers.publish({list, &records});
    const auto counts = service.current_counts();
    EXPECT_EQ(counts.queued + counts.dropped, records.size());
    EXPECT_EQ(counts.dropped, 100u);
}

}  // namespace
