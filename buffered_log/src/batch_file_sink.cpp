#include "buffered_log/batch_file_sink.hpp"

#include <utility>

namespace buffered_log {

batch_file_sink::batch_file_sink(std::size_t capacity, std::shared_ptr<log_writer> writer,
                                 spdlog::level::level_enum flush_level)
    : capacity_(capacity == 0 ? 1 : capacity),
      writer_(std::move(writer)),
      flush_level_(flush_level) {
    held_.reserve(capacity_);
}

batch_file_sink::~batch_file_sink() {
    try {
        std::lock_guard lock(mutex_);
        writer_->submit(std::move(held_));
    } catch (...) {
        // Nothing sensible can be done about a failing writer while the process ends.
    }
}

void batch_file_sink::log(const spdlog::details::log_msg& msg) {
    std::lock_guard lock(mutex_);
    held_.emplace_back(msg.payload.data(), msg.payload.size());
    if (held_.size() >= capacity_ || msg.level >= flush_level_) {
        // Handed on under the lock, so batches reach the file in the order they filled.
        std::vector<std::string> batch;
        batch.swap(held_);
        held_.reserve(capacity_);
        writer_->submit(std::move(batch));
    }
}

void batch_file_sink::flush() {
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> batch;
        batch.swap(held_);
        held_.reserve(capacity_);
        writer_->submit(std::move(batch));
    }
    writer_->wait_written();
}

std::size_t batch_file_sink::held() {
    std::lock_guard lock(mutex_);
    return held_.size();
}

}  // namespace buffered_log
