#include "app/dump_log.hpp"

#include <atomic>

#include <stdexcept>

#include <spdlog/spdlog.h>
#include <buffered_log/batch_file_sink.hpp>
#include <buffered_log/log_writer.hpp>

#include "app/mode_flags.hpp"

namespace app {
namespace {

// Set once at start-up, read by handlers and the reading loop.
std::atomic<std::shared_ptr<spdlog::logger>>& current() {
    static std::atomic<std::shared_ptr<spdlog::logger>> logger;
    return logger;
}

std::atomic<std::shared_ptr<buffered_log::batch_file_sink>>& current_sink() {
    static std::atomic<std::shared_ptr<buffered_log::batch_file_sink>> sink;
    return sink;
}

// A full file ends with "]" in place of the last ","; the next one starts with "[".
buffered_log::file_format dump_log_format() {
    return {.opening = {"["}, .closing = {"]"}, .separator = ",", .separator_ends_file = false};
}

}  // namespace

std::shared_ptr<spdlog::logger> open_dump_log(const std::string& path) {
    return open_dump_log(path, dump_log_options{});
}

std::shared_ptr<spdlog::logger> open_dump_log(const std::string& path,
                                              const dump_log_options& options) {
    auto file = std::make_unique<buffered_log::rotating_file>(
        path, dump_log_format(),
        buffered_log::rotation{.max_bytes = options.max_bytes, .keep_files = options.keep_files});
    if (!file->opened()) {
        throw spdlog::spdlog_ex("Failed opening file " + path + " for writing");
    }
    auto writer = std::make_shared<buffered_log::log_writer>(
        std::move(file), options.writer_thread ? buffered_log::write_mode::on_writer_thread
                                               : buffered_log::write_mode::on_caller);
    // Records are written only in batches; no level makes the buffer write early.
    auto buffer = std::make_shared<buffered_log::batch_file_sink>(
        DUMP_LOG_BUFFERED_RECORDS, std::move(writer), spdlog::level::off);
    current_sink().store(buffer);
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

void append_log(const mode_flags& flags, std::string_view text) {
    if (!flags.df_logger_on) return;
    if (auto logger = dump_log()) logger->info("{}", text);
}

buffered_log::log_figures dump_log_figures() {
    if (auto sink = current_sink().load()) return sink->figures();
    return {};
}

void flush_dump_log() {
    if (auto logger = dump_log()) logger->flush();
}

}  // namespace app
