#include "app/orvane/report_queue.hpp"

namespace app::orvane {

void report_queue::put(position_report report) {
    {
        std::lock_guard lock(mutex_);
        entry_ = std::move(report);
    }
    ready_.notify_one();
}

std::optional<position_report> report_queue::pop_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return closed_ || entry_.has_value(); });
    if (closed_ || !entry_) return std::nullopt;
    std::optional<position_report> taken = std::move(entry_);
    entry_.reset();
    return taken;
}

void report_queue::clear() {
    std::lock_guard lock(mutex_);
    entry_.reset();
}

void report_queue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_all();
}

}  // namespace app::orvane
