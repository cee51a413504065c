#include "app/dump_log.hpp"

#include <atomic>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#include <buffered_log/memory_buffered_sink.hpp>

#include "app/mode_flags.hpp"

namespace app {
namespace {

// Set once at start-up, read by handlers and the reading loop.
std::atomic<std::shared_ptr<spdlog::logger>>& current() {
    static std::atomic<std::shared_ptr<spdlog::logger>> logger;
    return logger;
}

}  // namespace

std::shared_ptr<spdlog::logger> open_dump_log(const std::string& path) {
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, /*truncate=*/true);
    // Records are written only in batches; no level makes the buffer write early.
    auto buffer = std::make_shared<buffered_log::memory_buffered_sink_mt>(DUMP_LOG_BUFFERED_RECORDS,
                                                                          file, spdlog::level::off);
    auto logger = std::make_shared<spdlog::logger>("df_logger", buffer);
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::off);
    spdlog::drop("df_logger");
    spdlog::register_logger(logger);
    current().store(logger);
    return logger;
}

std::shared_ptr<spdlog::logger> dump_log() {
    return current().load();
}

void append_log(std::string_view text) {
    if (!df_logger_on) return;
    if (auto logger = dump_log()) logger->info("{}", text);
}

void flush_dump_log() {
    if (auto logger = dump_log()) logger->flush();
}

}  // namespace app
