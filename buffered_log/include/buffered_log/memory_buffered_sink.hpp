#pragma once
// A sink that holds log records in memory and hands them to a target sink in batches.
//
// Records wait in the buffer until it holds `capacity` records, until a record at or above
// `flush_level` arrives, or until flush() is called; then every held record goes to the target
// in arrival order, the target is flushed and the buffer is emptied. This keeps file writes off
// the hot path: a 400-record buffer writes its file once per 400 records. The destructor hands
// on whatever is still held, so an orderly process end loses nothing; an abnormal end loses the
// held records.
//
// Locking: the buffer's own mutex is taken first, the target's inside it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/details/log_msg_buffer.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

namespace buffered_log {

template <typename Mutex>
class memory_buffered_sink final : public spdlog::sinks::base_sink<Mutex> {
public:
    // `target` must not be null; it formats the records with its own pattern.
    memory_buffered_sink(std::size_t capacity, spdlog::sink_ptr target,
                         spdlog::level::level_enum flush_level = spdlog::level::err)
        : capacity_(capacity == 0 ? 1 : capacity), target_(std::move(target)), flush_level_(flush_level) {
        held_.reserve(capacity_);
    }

    ~memory_buffered_sink() override {
        try {
            std::lock_guard<Mutex> lock(this->mutex_);
            write_held();
        } catch (...) {
            // Nothing sensible can be done about a failing target while the process ends.
        }
    }

    memory_buffered_sink(const memory_buffered_sink&) = delete;
    memory_buffered_sink& operator=(const memory_buffered_sink&) = delete;

    // Number of records waiting in memory.
    std::size_t held() {
        std::lock_guard<Mutex> lock(this->mutex_);
        return held_.size();
    }

    const spdlog::sink_ptr& target() const { return target_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        held_.emplace_back(msg);
        if (held_.size() >= capacity_ || msg.level >= flush_level_) write_held();
    }

    void flush_() override { write_held(); }

    // The records are formatted by the target, so a layout set here is the target's layout.
    void set_pattern_(const std::string& pattern) override { target_->set_pattern(pattern); }
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
        target_->set_formatter(std::move(formatter));
    }

private:
    void write_held() {
        if (held_.empty()) return;
        // Taken out first so that a failing target cannot make the same records go out twice.
        std::vector<spdlog::details::log_msg_buffer> batch;
        batch.swap(held_);
        held_.reserve(capacity_);
        for (const auto& record : batch) target_->log(record);
        target_->flush();
    }

    std::size_t capacity_;
    spdlog::sink_ptr target_;
    spdlog::level::level_enum flush_level_;
    std::vector<spdlog::details::log_msg_buffer> held_;
};

using memory_buffered_sink_mt = memory_buffered_sink<std::mutex>;
using memory_buffered_sink_st = memory_buffered_sink<spdlog::details::null_mutex>;

}  // namespace buffered_log
