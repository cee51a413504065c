#pragma once
// Hands batches of log records to a rotating_file, either on a thread of its own (the callers
// never wait for the disk) or at once on the caller's thread.
//
// The threaded writer keeps a bounded queue: a batch that would take it beyond
// `max_queued_bytes` is dropped and its records counted, unless the queue is empty. The destructor
// writes everything queued before the thread ends, so an orderly process end loses nothing.
//
// A batch can also be handed in unwritten, as a function that makes its records: the writer
// thread then makes them too, so a caller's record texts cost the caller only the copy of what
// they show.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buffered_log/rotating_file.hpp"

namespace buffered_log {

enum class write_mode { on_caller, on_writer_thread };

class log_writer {
  public:
    log_writer(std::unique_ptr<rotating_file> file, write_mode mode,
               std::size_t max_queued_bytes = kDefaultQueuedBytes);
    ~log_writer();
    log_writer(const log_writer&) = delete;
    log_writer& operator=(const log_writer&) = delete;

    static constexpr std::size_t kDefaultQueuedBytes = 16 * 1024 * 1024;

    // On the writer thread: queues the batch or drops it, never waits for a write.
    void submit(std::vector<std::string> batch);
    // A batch of `records` records, about `bytes` long, made by `make` where it is written (on the
    // writer thread, or at once on the caller's); dropped like any batch when the queue is full.
    using batch_maker = std::function<std::vector<std::string>()>;
    void submit(std::size_t records, std::size_t bytes, batch_maker make);
    // Returns once every batch submitted before the call has been written or dropped.
    void wait_written();
    log_figures figures() const { return file_->figures(); }

  private:
    struct queued_batch {
        std::vector<std::string> records;
        batch_maker make;  // set for a batch still to be made
        std::size_t record_count = 0;
        std::size_t bytes = 0;
    };

    void queue(queued_batch batch);
    void run();

    std::unique_ptr<rotating_file> file_;
    write_mode mode_;
    std::size_t max_queued_bytes_;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<queued_batch> queue_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t submitted_ = 0;  // batches handed in
    std::uint64_t finished_ = 0;   // batches written or dropped
    bool stopping_ = false;
    std::mutex file_mutex_;  // the caller-side mode's writes
    std::thread thread_;
};

}  // namespace buffered_log
