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

// "%~": the message, its control characters escaped.
class escaped_message_flag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view payload(msg.payload.data(), msg.payload.size());
        const std::string escaped = escape_control_characters(payload);
        dest.append(escaped.data(), escaped.data() + escaped.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<escaped_message_flag>();
    }
};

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

std::string escape_control_characters(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control in UTF-8: CSI (U+009B) and OSC (U+009D) start sequences too.
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

std::unique_ptr<spdlog::formatter> make_console_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<buffered_log::level_name_flag>('*');
    formatter->add_flag<escaped_message_flag>('~').set_pattern("%*:%n:%~");
    return formatter;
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
