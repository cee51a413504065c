#pragma once
// The lock that makes one server of a site the active one: a session-level advisory lock in
// PostgreSQL on a key hashed from the site's name. PostgreSQL frees it when the session ends, so
// a server that dies or loses its connection frees it for the others. A thread of its own tries
// the lock while this server is a standby, and checks the session while it holds the lock: a
// check that fails or gets no answer in time makes this server a standby at once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include <thread_safety/mutex.hpp>

#include "app/cluster/cluster_role.hpp"

namespace app {

// The advisory-lock key of a site (the same on every server).
std::int64_t site_lock_key(const std::string& site);

class site_lock {
  public:
    struct timing {
        std::chrono::milliseconds retry{1000};   // a standby's tries of the lock
        std::chrono::milliseconds check{250};    // the active one's checks of its session
        std::chrono::milliseconds answer{1000};  // how long a check may wait for its answer
    };

    // `role` must outlive the lock. Throws pg_error for a URL that is not usable.
    site_lock(const std::string& url, std::optional<std::string> password, const std::string& site,
              cluster_role& role);
    site_lock(const std::string& url, std::optional<std::string> password, const std::string& site,
              cluster_role& role, timing times);
    // Becomes a standby and ends the session, which frees the lock for the others.
    ~site_lock();
    site_lock(const site_lock&) = delete;
    site_lock& operator=(const site_lock&) = delete;

  private:
    void run() EXCLUDES(mutex_);

    const std::string url_;
    const std::optional<std::string> password_;
    const std::string site_;
    const std::int64_t key_;
    cluster_role& role_;
    const timing times_;
    thread_safety::mutex mutex_;
    thread_safety::condition_variable wake_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

}  // namespace app
