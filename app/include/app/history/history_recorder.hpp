#pragma once
// The history's one writer: positions (each tag at most once per interval) and zone events are
// handed over through a bounded queue and written in batches, one transaction each, on a thread
// of its own, which also prunes rows older than the retention in small batches. Whoever hands
// rows over never waits on the disk: a full queue drops them, and drops and write errors are
// counted.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/history/history_status.hpp"
#include "app/history/history_store.hpp"
#include "app/pipeline/lean_positions.hpp"

namespace app {

struct history_settings {
    bool enabled = true;
    std::int64_t interval_ms = 1000;  // "history_interval_ms"
    std::int64_t days = 30;           // "history_days"
};

class history_recorder {
  public:
    // Milliseconds since the epoch; the retention counts from it.
    using clock = std::function<std::int64_t()>;
    static constexpr std::size_t kDefaultQueueCapacity = 100000;
    // Rows one prune step removes, so that a long backlog never holds the writer for long.
    static constexpr std::size_t kPruneBatch = 2000;

    history_recorder(std::unique_ptr<history_store> store, history_settings settings,
                     std::size_t queue_capacity = kDefaultQueueCapacity, clock now = {});
    ~history_recorder();
    history_recorder(const history_recorder&) = delete;
    history_recorder& operator=(const history_recorder&) = delete;

    // Queues the positions of the tags whose last recorded position is at least the interval
    // older (by the positions' own time). Returns at once. Called from one thread (the feed's).
    void record_positions(const std::vector<lean_position>& positions);
    // Drops the interval state of `tags` (the server forgot them). Same thread as
    // record_positions.
    void forget_tags(const std::vector<std::string>& tags);
    // Drops the interval state of every tag that `known` does not name. Same thread.
    void keep_only(const std::function<bool(std::string_view)>& known);
    // Tags whose last recorded time is kept. Same thread as record_positions.
    std::size_t followed_tags() const { return last_recorded_.size(); }
    // Queues one zone event. Returns at once; any thread.
    void record_event(const zone_event& event);

    // Waits until everything queued so far is written (or failed). For tests and shutdown.
    void flush() EXCLUDES(mutex_);
    history_counters counters() const EXCLUDES(mutex_);
    // The store, for the readers of the API.
    const history_store& store() const { return *store_; }

  private:
    void push(history_batch&& items, std::size_t count) EXCLUDES(mutex_);
    void run() EXCLUDES(mutex_);
    void write(history_batch& batch, std::size_t count) EXCLUDES(mutex_);
    bool prune_step() EXCLUDES(mutex_);

    std::unique_ptr<history_store> store_;
    const history_settings settings_;
    const std::size_t capacity_;
    const clock now_;

    // Feed thread only.
    std::map<std::string, std::int64_t, std::less<>> last_recorded_;

    mutable thread_safety::mutex mutex_;
    thread_safety::condition_variable wake_;
    thread_safety::condition_variable idle_;
    history_batch queue_ GUARDED_BY(mutex_);
    std::size_t queued_ GUARDED_BY(mutex_) = 0;
    std::uint64_t taken_ GUARDED_BY(mutex_) = 0;  // batches taken by the writer
    std::uint64_t done_ GUARDED_BY(mutex_) = 0;   // batches the writer finished
    bool stopping_ GUARDED_BY(mutex_) = false;
    history_counters counters_ GUARDED_BY(mutex_);
    std::thread thread_;
};

}  // namespace app
