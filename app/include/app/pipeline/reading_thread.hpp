#pragma once
// The thread of a pipeline's reading loop: at most one runs at a time. Starts and stops go through
// one lock, and a start joins a loop that was told to stop before it starts the next.

#include <atomic>
#include <memory>
#include <thread>

#include <thread_safety/mutex.hpp>

namespace app {

class pipeline;

class reading_thread {
  public:
    explicit reading_thread(pipeline& owner) : owner_(owner) {}
    // Stops and joins the loop.
    ~reading_thread();
    reading_thread(const reading_thread&) = delete;
    reading_thread& operator=(const reading_thread&) = delete;

    // Sets df_thread_running and starts update_angles_thread, unless the loop already runs. False
    // when the thread could not be started.
    bool start();
    // Clears df_thread_running and waits until the loop has ended (not from the loop's thread).
    void stop();

  private:
    void join_locked() REQUIRES(mutex_);

    pipeline& owner_;
    thread_safety::mutex mutex_;
    std::thread thread_ GUARDED_BY(mutex_);
    std::shared_ptr<std::atomic<bool>> abandon_ GUARDED_BY(mutex_);
    std::shared_ptr<std::atomic<bool>> finished_ GUARDED_BY(mutex_);
};

}  // namespace app
