#include "app/orvane/report_queue.hpp"

namespace app::orvane {

void report_queue::put(position_report report) {
    {
        thread_safety::mutex_lock lock(mutex_);
        entry_ = std::move(report);
    }
    ready_.notify_one();
}

std::optional<position_report> report_queue::pop_for(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    thread_safety::mutex_lock lock(mutex_);
    while (!closed_ && !entry_) {
        if (ready_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
    }
    if (closed_ || !entry_) return std::nullopt;
    std::optional<position_report> taken = std::move(entry_);
    entry_.reset();
    return taken;
}

void report_queue::clear() {
    thread_safety::mutex_lock lock(mutex_);
    entry_.reset();
}

void report_queue::close() {
    {
        thread_safety::mutex_lock lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

}  // namespace app::orvane
