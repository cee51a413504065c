#pragma once
// The reading loop's per-tag work on a thread of its own: the receiving thread reads and parses
// the reports and hands them over in batches, in the order received; this thread buffers them,
// runs the calculation passes and the tag upkeep (forgetting, the status snapshot, the statistics
// lines). One thread owns the tag buffers, so every report, and so each tag's, keeps its order
// and the outputs are those of one thread doing both halves. The hand-over takes a lock per
// batch (up to a receive batch of reports), never per report; the queue is bounded, so a
// receiving thread that runs ahead waits and the socket's receive buffer takes the surplus.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/failure_log.hpp"

namespace app {

class pipeline;

// The upkeep of the tag buffers that the reading loop runs once per pass, on the thread that owns
// them: drops the buffers of anchor records that are gone, prints the statistics lines once a
// second and runs the tag health tick (forgetting, the status snapshot) every kTagHealthPeriodMs.
class tag_upkeep {
  public:
    tag_upkeep();
    void run(pipeline& state, const std::vector<anchor_ptr>& anchors);

  private:
    std::int64_t next_statistics_ms_;
    std::int64_t next_tag_health_ms_ = 0;
};

class tag_work {
  public:
    // A pass's reports, with the anchor list they were parsed against.
    struct batch {
        anchor_snapshot anchors;
        std::uint64_t epoch = 0;  // the coordinate epoch read before `anchors` was taken
        std::vector<parsed_report> reports;
        std::vector<const char*> sources;  // per report: "UDP", "MQTT" or null (its anchor's)
    };

    // Starts the thread. `most_batches` bounds the batches waiting.
    explicit tag_work(pipeline& state, std::size_t most_batches = 32);
    // Finishes every batch handed over, then ends the thread.
    ~tag_work();
    tag_work(const tag_work&) = delete;
    tag_work& operator=(const tag_work&) = delete;

    // Hands `work` over (waiting while the queue is full) and leaves in it an emptied batch of
    // earlier use, so the receiving thread reuses its storage.
    void hand_over(batch& work) EXCLUDES(mutex_);

    // Batches handed over and not yet finished.
    std::size_t pending() const EXCLUDES(mutex_);

  private:
    void run();
    void take(batch& work);

    pipeline& state_;
    const std::size_t most_;
    failure_log failures_;
    tag_upkeep upkeep_;
    mutable thread_safety::mutex mutex_;
    thread_safety::condition_variable ready_;
    thread_safety::condition_variable room_;
    std::deque<batch> queue_ GUARDED_BY(mutex_);
    std::vector<batch> spare_ GUARDED_BY(mutex_);
    std::size_t busy_ GUARDED_BY(mutex_) = 0;  // batches taken from the queue, not yet finished
    bool waiting_ GUARDED_BY(mutex_) = false;  // the thread waits for a batch
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

// How many threads the reading loop uses: the setting "reading_threads" when it is 1 or 2, and
// otherwise ("auto") 2 on a machine of at least 4 cores, 1 on a smaller one (where the second
// thread would take turns with the first and with the rest of the server).
int reading_threads_in_use(const pipeline& state);

}  // namespace app
