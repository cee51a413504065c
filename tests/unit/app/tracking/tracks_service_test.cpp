#include "app/tracking/tracks_service.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "synthetic_demo.hpp"

namespace {

using namespace std::chrono_literals;

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Hands the service what the reading loop hands its subscribers for one report: the report's
// angles and anchor, the anchor's pose, and the tag's solved position.
struct report_feed {
    app::result_subscribers& subscribers;
    std::vector<app::configured_pose> poses;
    std::vector<anchorsim::AngleErrors> errors;
    std::shared_ptr<const app::position_list> list = std::make_shared<const app::position_list>();

    explicit report_feed(app::result_subscribers& s) : subscribers(s) {
        for (std::size_t k = 0; k < std::size(synthetic::kAnchors); ++k) {
            poses.push_back(synthetic::pose_of(synthetic::kAnchors[k]));
            errors.emplace_back(anchorsim::AngleErrorSettings{1, 0, 0}, 40 + k);
        }
    }

    void report(const std::string& tag, std::size_t k, synthetic::point at, std::int64_t ms) {
        const auto angles = synthetic::report(synthetic::kAnchors[k], at, errors[k]);
        app::report_debug debug;
        debug.beacon_last_updated_ms = ms;
        debug.last_anchor = synthetic::kAnchors[k].mac;
        debug.last_urc_dict.instance_id = tag;
        debug.last_urc_dict.angle1 = angles->first;
        debug.last_urc_dict.angle2 = static_cast<std::int64_t>(angles->second);
        app::position_result record;
        record.beaconId = tag;
        record.x = at.x + 0.3;
        record.y = at.y;
        std::vector<std::shared_ptr<const app::position_result>> solved = {
            std::make_shared<const app::position_result>(record)};
        subscribers.publish({list, &solved, &debug, 0, 0, &poses[k]});
    }
};

// Waits (generously) until `accept` takes the service's states.
template <typename Accept>
std::vector<tracking::tag_track> wait_for_states(const app::tracks_service& service,
                                                 Accept accept) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        auto states = service.states_at(wall_ms());
        if (accept(states)) return states;
        std::this_thread::sleep_for(2ms);
    }
    ADD_FAILURE() << "no such states";
    return {};
}

// A tracker without reports sleeps until one comes rather than polling; the report that ends the
// sleep is taken at once, not when the listeners are next due (here in an hour).
TEST(TracksService, AReportWakesTheIdleTracker) {
    app::result_subscribers subscribers;
    auto service = std::make_unique<app::tracks_service>(app::tracking_config{}, subscribers,
                                                         nullptr, nullptr, 1h);
    report_feed feed(subscribers);
    const std::int64_t start = wall_ms();
    const synthetic::point a{2.0, 3.0};
    for (int i = 0; i < 3; ++i) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (!service->idle() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(service->idle()) << "the thread never went to sleep without reports";
        const std::int64_t ms = start + 50 * i;
        feed.report("FACE00000001", static_cast<std::size_t>(i) % 4, a, ms);
        const auto states = wait_for_states(
            *service, [ms](const auto& s) { return s.size() == 1 && s[0].state.report_ms == ms; });
        ASSERT_EQ(states.size(), 1u) << "report " << i << " was not taken";
    }
}

TEST(TracksService, TracksEachTagFromItsBearingsAndWritesTheMessage) {
    app::result_subscribers subscribers;
    app::track_listeners listeners;
    app::track_figures figures;
    std::mutex heard_mutex;
    std::size_t heard = 0;
    listeners.add([&](const std::vector<tracking::tag_track>& tracks) {
        std::lock_guard lock(heard_mutex);
        heard = std::max(heard, tracks.size());
    });
    auto service = std::make_unique<app::tracks_service>(app::tracking_config{}, subscribers,
                                                         &listeners, &figures, 20ms);
    report_feed feed(subscribers);
    const std::int64_t start = wall_ms();
    const synthetic::point a{2.0, 3.0}, b{4.5, 1.5};
    for (int i = 0; i < 400; ++i) {
        const std::int64_t ms = start + 12 * i;
        feed.report("FACE00000001", static_cast<std::size_t>(i) % 4, a, ms);
        feed.report("FACE00000002", static_cast<std::size_t>(i + 1) % 4, b, ms);
    }
    // Until every report is in.
    const std::int64_t last = start + 12 * 399;
    const auto states = wait_for_states(*service, [last](const auto& s) {
        return s.size() == 2 && s[0].state.report_ms == last && s[1].state.report_ms == last;
    });
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].tag, "FACE00000001");
    EXPECT_NEAR(states[0].state.x, a.x, 0.05);
    EXPECT_NEAR(states[0].state.y, a.y, 0.05);
    EXPECT_NEAR(states[1].state.x, b.x, 0.05);
    EXPECT_EQ(service->current_counts().queued, 800u);
    EXPECT_EQ(service->current_counts().dropped, 0u);

    const auto message = nlohmann::json::parse(app::tracks_message(states));
    ASSERT_EQ(message.size(), 2u);
    for (const char* key :
         {"tag", "x", "y", "z", "vx", "vy", "vz", "accuracy", "time", "report_time", "floor"}) {
        EXPECT_TRUE(message[0].contains(key)) << key;
    }
    EXPECT_EQ(message[0]["floor"], 0);
    EXPECT_EQ(message[0]["report_time"], last);
    EXPECT_LT(states[0].state.accuracy, 0.1);

    // The listeners and the anchors' residuals are published from the same thread.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (figures.anchors()->size() < 4 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(figures.anchors()->size(), 4u);
    {
        std::lock_guard lock(heard_mutex);
        EXPECT_EQ(heard, 2u);
    }

    // Once stopped, it is no longer subscribed.
    service.reset();
    EXPECT_TRUE(subscribers.empty());
}

// A tag the reading loop forgot (lost too long, or beyond "max_tags") loses its track at once.
TEST(TracksService, AForgottenTagLosesItsTrack) {
    app::result_subscribers subscribers;
    app::forgotten_tags forgotten;
    app::tracks_service service(app::tracking_config{}, subscribers, nullptr, nullptr, 20ms,
                                &forgotten);
    report_feed feed(subscribers);
    const std::int64_t start = wall_ms();
    for (int i = 0; i < 8; ++i) {
        feed.report("FACE00000001", static_cast<std::size_t>(i) % 4, {2, 3}, start + i);
        feed.report("FACE00000002", static_cast<std::size_t>(i) % 4, {4, 1}, start + i);
    }
    wait_for_states(service, [](const auto& s) { return s.size() == 2; });
    forgotten.publish(std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"FACE00000001", "FACE00000099"}));
    // The other tag goes on reporting, so that its track stays current however slowly the
    // machine gets round to the forgetting.
    std::vector<tracking::tag_track> left;
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (int i = 8; std::chrono::steady_clock::now() < end; ++i) {
        feed.report("FACE00000002", static_cast<std::size_t>(i) % 4, {4, 1}, wall_ms());
        left = service.states_at(wall_ms());
        if (left.size() == 1) break;
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].tag, "FACE00000002");
}

TEST(TracksService, AFullQueueDropsAndCounts) {
    app::result_subscribers subscribers;
    app::track_listeners listeners;
    // A listener that holds the tracker's thread until released, so that the queue fills.
    std::mutex hold_mutex;
    std::condition_variable changed;
    bool holding = false, released = false;
    listeners.add([&](const std::vector<tracking::tag_track>& tracks) {
        if (tracks.empty()) return;
        std::unique_lock lock(hold_mutex);
        holding = true;
        changed.notify_all();
        while (!released) changed.wait(lock);
    });
    app::tracks_service service(app::tracking_config{}, subscribers, &listeners, nullptr, 20ms);
    report_feed feed(subscribers);
    const std::int64_t start = wall_ms();
    for (int i = 0; i < 8; ++i) feed.report("T", static_cast<std::size_t>(i) % 4, {3, 3}, start);
    {
        std::unique_lock lock(hold_mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return holding; }));
    }
    const std::size_t flood = app::tracks_service::kQueueLimit + 100;
    for (std::size_t i = 0; i < flood; ++i) feed.report("T", i % 4, {3, 3}, start);
    const auto counts = service.current_counts();
    {
        std::lock_guard lock(hold_mutex);
        released = true;
    }
    changed.notify_all();
    EXPECT_EQ(counts.queued, 8 + app::tracks_service::kQueueLimit);
    EXPECT_EQ(counts.dropped, 100u);
}

}  // namespace
