// Set-up and use of the engine log "lsalgolog.json".
//
// The log is a spdlog logger of its own, kept out of spdlog's registry so that process-wide
// settings of the server's logging (levels, patterns, periodic flushes) never reach it. Its only
// sink holds 400 records in memory and hands them to the file in one batch, written at once or by
// a writer thread; the held records are written when the logger is destroyed at process end.
// With a size cap, a full file is renamed "lsalgolog.1.json" and a new one starts with "[".
#include "engine_log.hpp"

#include <memory>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <thread_safety/mutex.hpp>

#include "buffered_log/batch_file_sink.hpp"
#include "buffered_log/log_writer.hpp"
#include "buffered_log/rotating_file.hpp"
#include "text_form.hpp"

namespace lsq_locator {

std::atomic<bool> log_lsalg{true};

namespace {

constexpr const char* kLoggerName = "ls_algo_logger";
constexpr const char* kLogFile = "lsalgolog.json";
constexpr std::size_t kHeldRecords = 400;

// What the solver reads on every call; null before load() and again once the owner is gone.
constinit std::atomic<spdlog::logger*> active_logger{nullptr};

// Owns the logger until static destruction, which writes the held records and closes the file.
struct LogOwner {
    thread_safety::mutex loading;
    std::shared_ptr<spdlog::logger> logger GUARDED_BY(loading);
    std::shared_ptr<buffered_log::batch_file_sink> sink GUARDED_BY(loading);

    ~LogOwner() {
        // Calls that arrive from here on skip the log instead of touching a dying logger.
        active_logger.store(nullptr, std::memory_order_release);
    }
};

LogOwner& log_owner() {
    static LogOwner owner;
    return owner;
}

// Every file starts with "[" and is never closed with "]"; a file is split after a ",".
buffered_log::file_format log_format() {
    return {.opening = {"["}, .closing = {}, .separator = ",", .separator_ends_file = true};
}

std::unique_ptr<buffered_log::rotating_file> open_log_file(const EngineLogOptions& options) {
    auto file = std::make_unique<buffered_log::rotating_file>(
        kLogFile, log_format(),
        buffered_log::rotation{.max_bytes = options.max_bytes, .keep_files = options.keep_files});
    if (!file->opened()) {
        throw std::runtime_error(
            fmt::format("lsq_locator: cannot open the engine log \"{}\" for writing", kLogFile));
    }
    return file;
}

}  // namespace

void load() {
    load(EngineLogOptions{});
}

void load(const EngineLogOptions& options) {
    LogOwner& owner = log_owner();
    thread_safety::mutex_lock lock(owner.loading);
    if (owner.logger) return;

    // There is no process-wide text format of matrices to set here: Eigen takes its IOFormat per
    // output call, and the engine log holds no matrices.
    auto writer = std::make_shared<buffered_log::log_writer>(
        open_log_file(options), options.writer_thread ? buffered_log::write_mode::on_writer_thread
                                                      : buffered_log::write_mode::on_caller);
    auto sink = std::make_shared<buffered_log::batch_file_sink>(kHeldRecords, std::move(writer));
    auto logger = std::make_shared<spdlog::logger>(kLoggerName, sink);
    logger->set_level(spdlog::level::debug);
    // Not registered with spdlog, so it neither is nor feeds the default logger.
    logger->info("[");
    log_lsalg.store(true);

    owner.sink = std::move(sink);
    owner.logger = std::move(logger);
    active_logger.store(owner.logger.get(), std::memory_order_release);
}

EngineLogFigures engine_log_figures() {
    LogOwner& owner = log_owner();
    thread_safety::mutex_lock lock(owner.loading);
    if (!owner.sink) return {};
    const auto figures = owner.sink->figures();
    return {figures.records_dropped, figures.bytes_written};
}

namespace detail {

void log_solve_input(const std::vector<PosAnchor>& anchors) {
    if (!log_lsalg.load(std::memory_order_relaxed)) return;
    spdlog::logger* logger = active_logger.load(std::memory_order_acquire);
    if (logger == nullptr) return;

    TextBuffer text;
    append_text(text, anchors);
    logger->info(std::string_view(text.data(), text.size()));
    logger->info(",");
}

}  // namespace detail
}  // namespace lsq_locator
