#pragma once
// What the status and metrics endpoints read of the history: the running recorder's counters, or
// why history is off. One per server, made at start-up with its services and handed to the
// history's start-up (which sets it) and to the health endpoints (which read it).

#include <cstdint>
#include <string>

#include <thread_safety/mutex.hpp>

namespace app {

class history_recorder;

// What the recorder has done since it started (for "/api/status" and "/metrics").
struct history_counters {
    bool recording = false;          // a recorder is running
    std::uint64_t written = 0;       // rows (positions and events) committed
    std::uint64_t dropped = 0;       // rows not queued because the queue was full
    std::uint64_t failed = 0;        // rows lost with a batch whose write failed
    std::uint64_t write_errors = 0;  // failed batch writes (and prunes)
    std::uint64_t pruned = 0;        // rows removed by the retention
    std::string last_error;          // the newest write error's text, empty when none
};

class history_status {
  public:
    // The source's counters (recording false when history is off). Any thread.
    history_counters counters() const EXCLUDES(mutex_);
    // Makes `recorder` (or nothing) the one counters() reports on; `recorder` must stay alive
    // until it is replaced.
    void set_source(const history_recorder* recorder) EXCLUDES(mutex_);
    // History is off because its file could not be opened: counters() reports `error` as its last
    // error until a recorder becomes the source.
    void set_open_error(std::string error) EXCLUDES(mutex_);

  private:
    mutable thread_safety::mutex mutex_;
    const history_recorder* recorder_ GUARDED_BY(mutex_) = nullptr;
    std::string open_error_ GUARDED_BY(mutex_);
};

}  // namespace app
