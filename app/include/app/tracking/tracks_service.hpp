#pragma once
// The tracker of the server: fed with each newly solved position by a result subscriber, run on a
// thread of its own, and made into the "/ws/tracks" message at most ten times a second.
//
// The subscriber only copies the solved positions into a bounded queue (full: dropped and
// counted), so the reading loop never waits on the tracker. The tracker works in the reports'
// time; the message looks at the tracks at the reports' time that corresponds to now, so that a
// track that gets no positions coasts and its accuracy grows.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tracking/tracker.hpp>

#include <thread_safety/mutex.hpp>

#include "app/pipeline/result_subscribers.hpp"
#include "app/tracking/track_listeners.hpp"

namespace app {

// What the message holds, also for tests: a JSON array of {"tag", "x", "y", "z", "vx", "vy",
// "vz", "accuracy", "time"} in metres, metres per second and milliseconds since the epoch.
std::string tracks_message(const std::vector<tracking::tag_track>& tracks);

class tracks_service {
  public:
    struct counts {
        std::uint64_t queued = 0, dropped = 0;
        tracking::tracker_counts tracker;
    };
    // The newest message and its number (0: none yet); a number grows with each new message.
    struct message {
        std::uint64_t number = 0;
        std::shared_ptr<const std::string> text;
    };

    static constexpr std::size_t kQueueLimit = 4096;

    // Subscribes to `subscribers` and starts the thread; each message's states also go to
    // `listeners` when given (which must outlive the service).
    tracks_service(const tracking::tracker_settings& settings, result_subscribers& subscribers,
                   std::chrono::milliseconds period = std::chrono::milliseconds(100),
                   const track_listeners* listeners = nullptr);
    ~tracks_service();
    tracks_service(const tracks_service&) = delete;
    tracks_service& operator=(const tracks_service&) = delete;

    message newest() const;
    counts current_counts() const;

  private:
    struct fix {
        std::string tag;
        tracking::position_fix at;
        std::int64_t received_ms = 0;  // the server's wall clock when the fix came
    };
    // The thread takes the queued fixes once per message, or sooner when this many wait: waking
    // it for each fix cost the reading loop a system call and a thread switch per report.
    static constexpr std::size_t kWakeAt = kQueueLimit / 4;
    void receive(const result_update& update);
    void run();
    void publish(tracking::tracker& tracks, std::int64_t report_now_ms);

    result_subscribers& subscribers_;
    const tracking::tracker_settings settings_;
    const std::chrono::milliseconds period_;
    const track_listeners* listeners_;
    std::uint64_t subscription_ = 0;

    mutable thread_safety::mutex mutex_;
    thread_safety::condition_variable wake_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::deque<fix> queue_ GUARDED_BY(mutex_);
    counts counts_ GUARDED_BY(mutex_);
    message newest_ GUARDED_BY(mutex_);

    std::thread thread_;
};

}  // namespace app
