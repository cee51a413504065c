#pragma once
// The server's calibration: the bearings kept for it, fed by a result subscriber through a
// bounded queue (full: dropped and counted) to a thread of its own, so that the reading loop never
// waits; a worker of its own for the solves; the last solve's poses and the poses one apply
// replaced (for one undo).

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/anchors/anchor.hpp"
#include "app/calibration/bearing_store.hpp"
#include "app/calibration/pose_solve.hpp"
#include "app/http/link_worker.hpp"
#include "app/pipeline/forgotten_tags.hpp"
#include "app/pipeline/result_subscribers.hpp"

namespace app::calibration {

// "calibration_window_s": how long the bearings are kept, in seconds (10 to 86400).
inline constexpr double kDefaultWindowS = 600;
double window_s_of(const nlohmann::ordered_json& config);

class calibration_service {
  public:
    static constexpr std::size_t kQueueLimit = 8192;

    // Both must outlive the service.
    calibration_service(result_subscribers& subscribers, forgotten_tags& forgotten,
                        std::int64_t window_ms, bearing_limits limits = {});
    ~calibration_service();
    calibration_service(const calibration_service&) = delete;
    calibration_service& operator=(const calibration_service&) = delete;

    const bearing_store& store() const { return store_; }
    // Runs the solves, one at a time, off the io thread and off the link worker.
    link_worker& solver() { return solver_; }
    // Waits until everything queued so far is in the store (tests).
    void flush();
    // Bearings that found the queue full.
    std::uint64_t queue_dropped() const;

    // The last successful solve, replacing the one before.
    void keep_solution(std::vector<anchor_solution> anchors);
    std::vector<anchor_solution> last_solution() const;

    // The configurations an apply replaced (null: none was set), for one undo.
    using replaced = std::vector<std::pair<std::string, std::optional<anchor_config>>>;
    void keep_undo(replaced configs);
    // The configurations to put back, taken out (empty when there is nothing to undo).
    replaced take_undo();

  private:
    struct item {
        std::string tag;  // a forget when anchor is empty
        std::string anchor;
        bearing b;
    };
    void receive(const result_update& update);
    void forget(const forgotten_tag_list& tags);
    void run();

    result_subscribers& subscribers_;
    forgotten_tags& forgotten_;
    bearing_store store_;
    std::uint64_t subscription_ = 0;
    std::uint64_t forget_subscription_ = 0;

    mutable thread_safety::mutex mutex_;
    thread_safety::condition_variable wake_;
    thread_safety::condition_variable done_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::deque<item> queue_ GUARDED_BY(mutex_);
    std::uint64_t queued_ GUARDED_BY(mutex_) = 0;
    std::uint64_t stored_ GUARDED_BY(mutex_) = 0;
    std::uint64_t dropped_ GUARDED_BY(mutex_) = 0;
    std::vector<anchor_solution> solution_ GUARDED_BY(mutex_);
    replaced undo_ GUARDED_BY(mutex_);

    std::thread thread_;
    link_worker solver_;
};

}  // namespace app::calibration
