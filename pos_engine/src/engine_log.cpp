// Set-up and use of the engine log "lsalgolog.json".
//
// The log is a spdlog logger of its own, kept out of spdlog's registry so that process-wide
// settings of the server's logging (levels, patterns, periodic flushes) never reach it. Its only
// sink holds 400 records in memory and hands them to the file in one batch; the held records
// are written when the logger is destroyed at process end.
#include "engine_log.hpp"

#include <memory>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <thread_safety/mutex.hpp>

#include "buffered_log/memory_buffered_sink.hpp"
#include "text_form.hpp"

namespace lsq_locator {

std::atomic<bool> log_lsalg{true};

namespace {

constexpr const char* kLoggerName = "ls_algo_logger";
constexpr const char* kLogFile = "lsalgolog.json";
constexpr const char* kMessageOnly = "%v";
constexpr std::size_t kHeldRecords = 400;

// What the solver reads on every call; null before load() and again once the owner is gone.
constinit std::atomic<spdlog::logger*> active_logger{nullptr};

// Owns the logger until static destruction, which writes the held records and closes the file.
struct LogOwner {
    thread_safety::mutex loading;
    std::shared_ptr<spdlog::logger> logger GUARDED_BY(loading);

    ~LogOwner() {
        // Calls that arrive from here on skip the log instead of touching a dying logger.
        active_logger.store(nullptr, std::memory_order_release);
    }
};

LogOwner& log_owner() {
    static LogOwner owner;
    return owner;
}

std::shared_ptr<spdlog::sinks::basic_file_sink_mt> open_log_file() {
    try {
        return std::make_shared<spdlog::sinks::basic_file_sink_mt>(kLogFile, /*truncate=*/true);
    } catch (const std::exception& error) {
        throw std::runtime_error(
            fmt::format("lsq_locator: cannot open the engine log \"{}\" for writing: {}", kLogFile,
                        error.what()));
    }
}

}  // namespace

void load() {
    LogOwner& owner = log_owner();
    thread_safety::mutex_lock lock(owner.loading);
    if (owner.logger) return;

    // There is no process-wide text format of matrices to set here: Eigen takes its IOFormat per
    // output call, and the engine log holds no matrices.
    auto logger = std::make_shared<spdlog::logger>(kLoggerName);
    auto file = open_log_file();
    file->set_pattern(kMessageOnly);
    logger->set_level(spdlog::level::debug);
    logger->sinks().push_back(
        std::make_shared<buffered_log::memory_buffered_sink_mt>(kHeldRecords, std::move(file)));
    // Not registered with spdlog, so it neither is nor feeds the default logger.
    logger->info("[");
    log_lsalg.store(true);

    owner.logger = std::move(logger);
    active_logger.store(owner.logger.get(), std::memory_order_release);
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
