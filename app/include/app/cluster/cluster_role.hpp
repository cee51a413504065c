#pragma once
// Whether this server is the one of its site that publishes positions (MQTT, cloud) and writes
// the history. A server alone is always active; a server of a cluster is active while it holds
// the site's lock in PostgreSQL (see site_lock.hpp), and a standby otherwise: it consumes the
// reports, solves and tracks like the active one, so that it can take over warm.
//
// With partitions the site's tags are split by a hash of their id into "partitions" parts, each
// with a lock of its own (see partition_locks.hpp): a server solves and publishes only the tags
// of the partitions it holds, and is active while it holds at least one.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/pipeline/tag_admission.hpp"

namespace app {

// The most partitions a site may have: the held ones are one bit each of a 64-bit word.
inline constexpr int kMaxPartitions = 64;

// The partition of `tag` among `partitions` (at least 1): the same on every server and build.
int tag_partition(std::string_view tag, int partitions);

struct cluster_state {
    bool enabled = false;
    std::string name;                   // this server's name
    bool active = true;                 // holds the site's lock (always, without a cluster)
    std::int64_t since_ms = 0;          // when it last became active or standby; 0 never
    std::uint64_t takeovers = 0;        // times it took the lock (or a partition's)
    std::uint64_t sessions_lost = 0;    // times it lost the lock with its database session
    std::string last_error;             // the lock connection's last failure, "" none
    int partitions = 1;                 // 1: one lock for the whole site
    int max_partitions = 0;             // the most this server takes (partitions only)
    std::vector<int> held;              // the partitions held, ascending (partitions only)
    std::uint64_t reports_dropped = 0;  // reports of other partitions' tags (filled by callers)
};

class cluster_role : public tag_gate {
  public:
    // Whether this server may publish at all (holds the site's lock, or at least one partition):
    // cheap, any thread.
    bool active() const { return active_.load(std::memory_order_acquire); }
    // Whether this server publishes `tag`: active(), and with partitions, holds its partition.
    bool may_publish(std::string_view tag) const;
    // With partitions, the tags solved are the ones published.
    bool admits(std::string_view tag) const override { return may_publish(tag); }

    // A cluster member starts as a standby; `partitions` above 1 splits the site's tags.
    void join(const std::string& name, int partitions = 1, int max_partitions = 0) EXCLUDES(mutex_);
    void become_active(std::int64_t now_ms) EXCLUDES(mutex_);
    // `lost_session`: the lock went with the database session (not by a stop).
    void become_standby(std::int64_t now_ms, bool lost_session) EXCLUDES(mutex_);
    // With partitions: one more partition held; all of them gone at once.
    void take_partition(int partition, std::int64_t now_ms) EXCLUDES(mutex_);
    void lose_partitions(std::int64_t now_ms, bool lost_session) EXCLUDES(mutex_);
    void set_error(const std::string& error) EXCLUDES(mutex_);
    cluster_state state() const EXCLUDES(mutex_);

  private:
    std::atomic<bool> active_{true};
    std::atomic<int> partitions_{1};
    std::atomic<std::uint64_t> held_{0};  // bit p: partition p held
    mutable thread_safety::mutex mutex_;
    cluster_state state_ GUARDED_BY(mutex_);
};

}  // namespace app
