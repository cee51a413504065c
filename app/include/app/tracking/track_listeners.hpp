#pragma once
// Where the tracker's states go besides "/ws/tracks": consumers that publish tracked positions
// elsewhere (for example the MQTT position payload with its "tracked" flag) register at start-up
// with the server's listeners (services.hpp) and are called on the tracker's thread with every
// state it makes into a message, at most ten times a second. A listener must return at once (copy
// and hand on), as result subscribers do.

#include <cstdint>
#include <functional>
#include <vector>

#include <tracking/tracker.hpp>

#include <thread_safety/mutex.hpp>

namespace app {

using track_listener = std::function<void(const std::vector<tracking::tag_track>&)>;

class track_listeners {
  public:
    std::uint64_t add(track_listener listener);
    // After it returns, `id`'s listener is not called any more.
    void remove(std::uint64_t id);
    // Calls every listener in the order added; one that throws does not stop the others.
    void publish(const std::vector<tracking::tag_track>& tracks) const;

  private:
    mutable thread_safety::mutex mutex_;
    std::vector<std::pair<std::uint64_t, track_listener>> entries_ GUARDED_BY(mutex_);
    std::uint64_t next_id_ GUARDED_BY(mutex_) = 1;
};

}  // namespace app
