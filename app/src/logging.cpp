#include "app/logging.hpp"

#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace app {
namespace {

class level_name_flag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_name(msg.level);
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<level_name_flag>();
    }
};

std::mutex& registry_mutex() {
    static std::mutex mutex;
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
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "NOTSET";
    }
}

std::unique_ptr<spdlog::formatter> make_console_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<level_name_flag>('*').set_pattern("%*:%n:%v");
    return formatter;
}

std::shared_ptr<spdlog::logger> console_logger(const std::string& name,
                                               spdlog::level::level_enum level) {
    std::lock_guard lock(registry_mutex());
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
