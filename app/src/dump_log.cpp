#include "app/dump_log.hpp"

#include <stdexcept>

#include <spdlog/spdlog.h>
#include <buffered_log/log_writer.hpp>

#include "app/mode_flags.hpp"

namespace app {
namespace {

// A full file ends with "]" in place of the last ","; the next one starts with "[".
buffered_log::file_format dump_log_format() {
    return {.opening = {"["}, .closing = {"]"}, .separator = ",", .separator_ends_file = false};
}

}  // namespace

std::shared_ptr<spdlog::logger> dump_log::open(const std::string& path,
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
    sink_.store(buffer);
    auto logger = std::make_shared<spdlog::logger>("df_logger", buffer);
    logger->set_pattern("%v");
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::off);
    spdlog::drop("df_logger");
    spdlog::register_logger(logger);
    logger_.store(logger);
    return logger;
}

void dump_log::append(const mode_flags& flags, std::string_view text) const {
    if (!flags.df_logger_on) return;
    if (auto current = logger()) current->info("{}", text);
}

buffered_log::log_figures dump_log::figures() const {
    if (auto sink = sink_.load()) return sink->figures();
    return {};
}

void dump_log::flush() const {
    if (auto current = logger()) current->flush();
}

}  // namespace app
