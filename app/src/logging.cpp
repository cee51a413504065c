#include "app/logging.hpp"

#include <buffered_log/level_names.hpp>

#include <thread_safety/mutex.hpp>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace app {
namespace {

// Process-wide on purpose: the console loggers live in spdlog's registry, which is the process's,
// and this lock only makes "find or make" one step in it; the console sink is the process's
// standard error.
thread_safety::mutex& registry_mutex() {
    static thread_safety::mutex mutex;
    return mutex;
}

const spdlog::sink_ptr& console_sink() {
    static const spdlog::sink_ptr sink = [] {
        auto stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        stderr_sink->set_formatter(make_console_formatter());
        return stderr_sink;
    }();
    return sink;
}

}  // namespace

std::string_view level_name(spdlog::level::level_enum level) {
    return buffered_log::level_name(level);
}

std::unique_ptr<spdlog::formatter> make_console_formatter() {
    return buffered_log::level_name_formatter("%*:%n:%v");
}

std::shared_ptr<spdlog::logger> console_logger(const std::string& name,
                                               spdlog::level::level_enum level) {
    thread_safety::mutex_lock lock(registry_mutex());
    if (auto existing = spdlog::get(name)) return existing;
    auto logger = std::make_shared<spdlog::logger>(name, console_sink());
    logger->set_level(level);
    spdlog::register_logger(logger);
    return logger;
}

void init_console_logging() {
    spdlog::set_default_logger(console_logger("root", spdlog::level::info));
}

}  // namespace app
