#pragma once
// The tracker of the server: fed with each report's bearing by a result subscriber, run on a
// thread of its own, and read by "/ws/tracks" and the tracked-position listeners.
//
// The subscriber turns the report into a bearing (the anchor's pose and the report's angles,
// report_bearing.hpp) and puts it into a bounded queue (full: dropped and counted), so the reading
// loop never waits on the tracker. The thread takes the queue every few milliseconds and
// publishes the tracks as they stand at their newest bearings; each "/ws/tracks" client predicts
// them to the moment it is sent them, so no track trails by a fixed period or looks ahead by one.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tracking/tracker.hpp>

#include <thread_safety/mutex.hpp>

#include "app/pipeline/forgotten_tags.hpp"
#include "app/pipeline/result_subscribers.hpp"
#include "app/tracking/track_figures.hpp"
#include "app/tracking/track_listeners.hpp"
#include "app/tracking/tracking_settings.hpp"

namespace app {

// What the message holds, also for tests: a JSON array of {"tag", "x", "y", "z", "vx", "vy",
// "vz", "accuracy", "time", "report_time", "floor"} in metres, metres per second and milliseconds
// since the epoch; "accuracy" is the radius that holds the tag with 95 % probability.
std::string tracks_message(const std::vector<tracking::tag_track>& tracks);

class tracks_service {
  public:
    struct counts {
        std::uint64_t queued = 0, dropped = 0;
        tracking::tracker_counts tracker;
    };
    // The tracks at their newest bearings and their number (0: none yet); a number grows with
    // each publication.
    struct published {
        std::uint64_t number = 0;
        std::shared_ptr<const std::vector<tracking::track_snapshot>> tracks;
    };

    static constexpr std::size_t kQueueLimit = 4096;

    // Subscribes to `subscribers` (and to `forgotten`, whose tags lose their tracks, when given)
    // and starts the thread; every `listener_period` the states go to `listeners` and the
    // anchors' residuals to `figures` when given (all must outlive the service).
    tracks_service(const tracking_config& settings, result_subscribers& subscribers,
                   const track_listeners* listeners = nullptr, track_figures* figures = nullptr,
                   std::chrono::milliseconds listener_period = std::chrono::milliseconds(100),
                   forgotten_tags* forgotten = nullptr);
    ~tracks_service();
    tracks_service(const tracks_service&) = delete;
    tracks_service& operator=(const tracks_service&) = delete;

    published newest() const;
    counts current_counts() const;
    // True while the thread sleeps for want of reports (until one comes or the listeners are due).
    bool idle() const EXCLUDES(mutex_);
    // The states of the newest tracks at `now_ms`, leaving out the ones silent for stale_ms.
    std::vector<tracking::tag_track> states_at(std::int64_t now_ms) const;

  private:
    struct queued_bearing {
        std::string tag;
        std::array<char, 32> anchor{};
        std::size_t anchor_size = 0;
        lsq_locator::PosAnchor sight;
        double variance_phi = 0, variance_theta = 0;
        std::int64_t time_ms = 0;
        bool has_start = false;
        tracking::start_point start;
        int floor = 0;
        std::optional<int> tag_floor;
    };
    // The thread takes the queue this often, or sooner when kWakeAt bearings wait: waking it for
    // each report would cost the reading loop a system call and a thread switch per report. After
    // a poll that found nothing it sleeps until the first bearing wakes it or the listeners are
    // due, so a server without reports does not wake it every kPoll.
    static constexpr std::chrono::milliseconds kPoll{4};
    static constexpr std::size_t kWakeAt = kQueueLimit / 4;
    // Batches of forgotten tags waiting for the thread; beyond it the oldest batch goes (its
    // tracks then end with their silence).
    static constexpr std::size_t kForgottenBatches = 256;
    void receive(const result_update& update);
    void run();

    result_subscribers& subscribers_;
    const tracking_config settings_;
    const track_listeners* listeners_;
    track_figures* figures_;
    const std::chrono::milliseconds listener_period_;
    std::uint64_t subscription_ = 0;
    forgotten_tags* forgotten_;
    std::uint64_t forgotten_subscription_ = 0;

    mutable thread_safety::mutex mutex_;
    thread_safety::condition_variable wake_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool idle_ GUARDED_BY(mutex_) = false;  // the thread sleeps until a bearing comes
    std::deque<queued_bearing> queue_ GUARDED_BY(mutex_);
    std::deque<forgotten_tag_list> forgotten_queue_ GUARDED_BY(mutex_);
    counts counts_ GUARDED_BY(mutex_);
    published newest_ GUARDED_BY(mutex_);

    std::thread thread_;
};

}  // namespace app
