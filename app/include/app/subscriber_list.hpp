#pragma once
// Subscribers of one kind of event, called in the order they were added. A subscriber that throws
// is reported on the console and does not stop the others; after remove() returns, its subscriber
// is not called any more (publishing holds the list's lock). For the lists of services that meet
// at start-up (zone events, forgotten tags).

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/logging.hpp"

namespace app {

template <typename Event>
class subscriber_list {
  public:
    using subscriber = std::function<void(const Event&)>;

    // `logger` is the console logger that reports a failing subscriber, `what` names the list in
    // that report ("A <what> subscriber failed: ...").
    subscriber_list(std::string logger, std::string what)
        : logger_(std::move(logger)), what_(std::move(what)) {}

    std::uint64_t add(subscriber call) EXCLUDES(mutex_) {
        thread_safety::mutex_lock lock(mutex_);
        entries_.emplace_back(next_id_, std::move(call));
        return next_id_++;
    }

    void remove(std::uint64_t id) EXCLUDES(mutex_) {
        thread_safety::mutex_lock lock(mutex_);
        std::erase_if(entries_, [id](const auto& entry) { return entry.first == id; });
    }

    void publish(const Event& event) const EXCLUDES(mutex_) {
        thread_safety::mutex_lock lock(mutex_);
        for (const auto& [id, call] : entries_) {
            try {
                call(event);
            } catch (const std::exception& error) {
                console_logger(logger_)->error("A {} subscriber failed: {}", what_, error.what());
            }
        }
    }

  private:
    const std::string logger_;
    const std::string what_;
    mutable thread_safety::mutex mutex_;
    std::vector<std::pair<std::uint64_t, subscriber>> entries_ GUARDED_BY(mutex_);
    std::uint64_t next_id_ GUARDED_BY(mutex_) = 1;
};

}  // namespace app
