#pragma once
// Hands batches of log records to a rotating_file, either on a thread of its own (the callers
// never wait for the disk) or at once on the caller's thread.
//
// The threaded writer keeps a bounded queue: a batch that would take it beyond
// `max_queued_bytes` is dropped and its records counted, unless the queue is empty. The destructor
// writes everything queued before the thread ends, so an orderly process end loses nothing.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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
    // Returns once every batch submitted before the call has been written or dropped.
    void wait_written();
    log_figures figures() const { return file_->figures(); }

  private:
    void run();

    std::unique_ptr<rotating_file> file_;
    write_mode mode_;
    std::size_t max_queued_bytes_;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<std::vector<std::string>> queue_;
    std::size_t queued_bytes_ = 0;
    std::uint64_t submitted_ = 0;  // batches handed in
    std::uint64_t finished_ = 0;   // batches written or dropped
    bool stopping_ = false;
    std::mutex file_mutex_;  // the caller-side mode's writes
    std::thread thread_;
};

}  // namespace buffered_log
