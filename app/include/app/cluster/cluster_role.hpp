#pragma once
// Whether this server is the one of its site that publishes positions (MQTT, cloud) and writes
// the history. A server alone is always active; a server of a cluster is active while it holds
// the site's lock in PostgreSQL (see site_lock.hpp), and a standby otherwise: it consumes the
// reports, solves and tracks like the active one, so that it can take over warm.

#include <atomic>
#include <cstdint>
#include <string>

#include <thread_safety/mutex.hpp>

namespace app {

struct cluster_state {
    bool enabled = false;
    std::string name;                 // this server's name
    bool active = true;               // holds the site's lock (always, without a cluster)
    std::int64_t since_ms = 0;        // when it last became active or standby; 0 never
    std::uint64_t takeovers = 0;      // times it took the lock
    std::uint64_t sessions_lost = 0;  // times it lost the lock with its database session
    std::string last_error;           // the lock connection's last failure, "" none
};

class cluster_role {
  public:
    // The one question the publishers ask: cheap, any thread.
    bool active() const { return active_.load(std::memory_order_acquire); }

    // A cluster member starts as a standby.
    void join(const std::string& name) EXCLUDES(mutex_);
    void become_active(std::int64_t now_ms) EXCLUDES(mutex_);
    // `lost_session`: the lock went with the database session (not by a stop).
    void become_standby(std::int64_t now_ms, bool lost_session) EXCLUDES(mutex_);
    void set_error(const std::string& error) EXCLUDES(mutex_);
    cluster_state state() const EXCLUDES(mutex_);

  private:
    std::atomic<bool> active_{true};
    mutable thread_safety::mutex mutex_;
    cluster_state state_ GUARDED_BY(mutex_);
};

}  // namespace app
