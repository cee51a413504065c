#pragma once
// The smoothed positions of the coordinate buffer (what "/ws/positions" sends), made on a thread
// of its own at most ten times a second while any listener is registered, and handed to every
// listener whenever the buffer changed. For consumers that follow each tag's position rather than
// each solve (MQTT positions, history, zones): they share one computation, off the reading loop.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/pipeline/coordinate_buffer.hpp"
#include "app/pipeline/lean_positions.hpp"

namespace app {

using lean_position_list = std::shared_ptr<const std::vector<lean_position>>;

class position_feed {
  public:
    // Listeners are called on the feed's thread, one after another; each must return quickly.
    using listener = std::function<void(const lean_position_list&)>;

    // Follows `source`, which must outlive the feed.
    explicit position_feed(const coordinate_buffer& source,
                           std::chrono::milliseconds period = std::chrono::milliseconds(100));
    ~position_feed();
    position_feed(const position_feed&) = delete;
    position_feed& operator=(const position_feed&) = delete;

    // Registers `call` (starting the feed's thread if needed); the id removes it again.
    std::uint64_t add(listener call);
    // After it returns, the listener is not called any more.
    void remove(std::uint64_t id);

  private:
    void run();

    const coordinate_buffer& source_;
    const std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<std::pair<std::uint64_t, listener>> listeners_;
    std::uint64_t next_id_ = 1;
    // Serialises listener calls with remove().
    std::mutex calling_;
    std::thread thread_;
};

}  // namespace app
