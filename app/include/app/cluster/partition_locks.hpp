#pragma once
// The locks of a site's tag partitions: one session-level advisory lock in PostgreSQL per
// partition, on a key hashed from the site, the number of partitions and the partition. A thread
// of its own tries the free ones every retry period while this server holds fewer than its
// "max_partitions", and checks the session while it holds any: PostgreSQL frees every lock of a
// server that dies or loses its connection, and the others take them on their next try. A check
// that fails or gets no answer in time drops every partition held at once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <thread_safety/mutex.hpp>

#include "app/cluster/cluster_role.hpp"
#include "app/cluster/site_lock.hpp"

namespace app {

// The advisory-lock key of one partition of a site split into `partitions` (the same on every
// server with the same split).
std::int64_t partition_lock_key(const std::string& site, int partitions, int partition);

class partition_locks {
  public:
    // `role` must outlive the locks and have joined with the partitions; `max_partitions` 0 or
    // above the partitions: all of them. Throws pg_error for a URL that is not usable.
    partition_locks(const std::string& url, std::optional<std::string> password,
                    const std::string& site, int partitions, int max_partitions, cluster_role& role,
                    site_lock::timing times = {});
    // Drops the partitions and ends the session, which frees them for the others.
    ~partition_locks();
    partition_locks(const partition_locks&) = delete;
    partition_locks& operator=(const partition_locks&) = delete;

  private:
    void run() EXCLUDES(mutex_);

    const std::string url_;
    const std::optional<std::string> password_;
    const std::string site_;
    const int partitions_;
    const int max_partitions_;
    cluster_role& role_;
    const site_lock::timing times_;
    thread_safety::mutex mutex_;
    thread_safety::condition_variable wake_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace app
