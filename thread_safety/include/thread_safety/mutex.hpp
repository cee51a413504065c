#pragma once
// A mutex, a scoped lock and a condition variable that carry the thread-safety attributes, so
// the Clang build checks what each lock guards (the standard library's types carry none).

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "thread_safety/thread_annotations.hpp"

namespace thread_safety {

class CAPABILITY("mutex") mutex {
  public:
    mutex() = default;
    mutex(const mutex&) = delete;
    mutex& operator=(const mutex&) = delete;

    void lock() ACQUIRE() { native_.lock(); }
    void unlock() RELEASE() { native_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return native_.try_lock(); }

  private:
    friend class condition_variable;
    std::mutex native_;
};

// Holds the mutex from construction to destruction; unlock() and lock() give it up and take it
// again in between (the destructor releases it only when held).
class SCOPED_CAPABILITY mutex_lock {
  public:
    explicit mutex_lock(mutex& held) ACQUIRE(held) : mutex_(held) { mutex_.lock(); }
    ~mutex_lock() RELEASE() {
        if (owned_) mutex_.unlock();
    }
    mutex_lock(const mutex_lock&) = delete;
    mutex_lock& operator=(const mutex_lock&) = delete;

    void unlock() RELEASE() {
        mutex_.unlock();
        owned_ = false;
    }
    void lock() ACQUIRE() {
        mutex_.lock();
        owned_ = true;
    }

  private:
    mutex& mutex_;
    bool owned_ = true;
};

// Waits on a thread_safety::mutex held by the caller. The waits return with the mutex held again;
// callers test their condition in a loop (wake-ups may be spurious).
class condition_variable {
  public:
    void wait(mutex& held) REQUIRES(held) {
        std::unique_lock native(held.native_, std::adopt_lock);
        ready_.wait(native);
        native.release();
    }
    template <class Clock, class Duration>
    std::cv_status wait_until(mutex& held, const std::chrono::time_point<Clock, Duration>& deadline)
        REQUIRES(held) {
        std::unique_lock native(held.native_, std::adopt_lock);
        const auto status = ready_.wait_until(native, deadline);
        native.release();
        return status;
    }
    template <class Rep, class Period>
    std::cv_status wait_for(mutex& held, const std::chrono::duration<Rep, Period>& timeout)
        REQUIRES(held) {
        return wait_until(held, std::chrono::steady_clock::now() + timeout);
    }
    void notify_one() noexcept { ready_.notify_one(); }
    void notify_all() noexcept { ready_.notify_all(); }

  private:
    std::condition_variable ready_;
};

}  // namespace thread_safety
