#include "app/history/history_status.hpp"

#include "app/history/history_recorder.hpp"

namespace app {

history_counters history_status::counters() const {
    thread_safety::mutex_lock lock(mutex_);
    if (recorder_ == nullptr) {
        history_counters off;
        off.last_error = open_error_;
        return off;
    }
    return recorder_->counters();
}

void history_status::set_source(const history_recorder* recorder) {
    thread_safety::mutex_lock lock(mutex_);
    recorder_ = recorder;
    if (recorder != nullptr) open_error_.clear();
}

void history_status::set_open_error(std::string error) {
    thread_safety::mutex_lock lock(mutex_);
    recorder_ = nullptr;
    open_error_ = std::move(error);
}

}  // namespace app
