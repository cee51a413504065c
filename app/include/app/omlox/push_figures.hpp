#pragma once
// What provider mode has done, for "/api/status" and "/metrics": one per server, kept with its
// services, written by the pusher's thread and read by the health endpoints.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>
#include <thread_safety/mutex.hpp>

namespace app::omlox {

struct push_counters {
    bool enabled = false;           // provider mode is on (a pusher runs)
    std::uint64_t pushed = 0;       // locations the hub took (2xx)
    std::uint64_t requests = 0;     // requests that reached the hub or failed to
    std::uint64_t failures = 0;     // requests without a 2xx answer (retried or not)
    std::uint64_t dropped = 0;      // locations given up: queue full, retries spent, refused
    std::uint64_t queued = 0;       // locations waiting now
    std::int64_t last_push_ms = 0;  // time of the newest accepted request, 0 none
    std::string last_error;         // the newest failure ("" none); never a header or a body
};

class push_figures {
  public:
    push_counters counters() const EXCLUDES(mutex_);
    // Applies `change` to the counters under the lock.
    template <typename Change>
    void update(Change&& change) EXCLUDES(mutex_) {
        thread_safety::mutex_lock lock(mutex_);
        change(counters_);
    }

  private:
    mutable thread_safety::mutex mutex_;
    push_counters counters_ GUARDED_BY(mutex_);
};

// {"enabled", "pushed", "requests", "failures", "dropped", "queued", "last_push_ms",
// "last_error"} (the last two null when none).
nlohmann::ordered_json push_status(const push_counters& counters);
// The same as Prometheus text (aoa_omlox_push_*).
std::string push_metrics_text(const push_counters& counters);

}  // namespace app::omlox
