#pragma once
// A sink that holds log records in memory and hands them to a log_writer in batches, as the
// memory-buffered sink does for any target: a batch goes when `capacity` records are held, when a
// record at or above `flush_level` arrives, or at flush(). Records are written as their message
// text alone, one line each; patterns and formatters are ignored.
//
// flush() waits until the writer has written what it handed on; logging never waits for the disk
// when the writer has a thread of its own. The destructor hands on whatever is still held.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/sink.h>

#include "buffered_log/log_writer.hpp"

namespace buffered_log {

class batch_file_sink final : public spdlog::sinks::sink {
  public:
    batch_file_sink(std::size_t capacity, std::shared_ptr<log_writer> writer,
                    spdlog::level::level_enum flush_level = spdlog::level::err);
    ~batch_file_sink() override;
    batch_file_sink(const batch_file_sink&) = delete;
    batch_file_sink& operator=(const batch_file_sink&) = delete;

    void log(const spdlog::details::log_msg& msg) override;
    void flush() override;
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

    // Number of records waiting in memory.
    std::size_t held();
    log_figures figures() const { return writer_->figures(); }

  private:
    std::size_t capacity_;
    std::shared_ptr<log_writer> writer_;
    spdlog::level::level_enum flush_level_;
    std::mutex mutex_;
    std::vector<std::string> held_;
};

}  // namespace buffered_log
