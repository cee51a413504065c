#pragma once
// The level names our logs show (DEBUG, INFO, WARNING, ERROR, CRITICAL) and the pattern flag
// "%*" that writes them, honouring a padding such as "%-8*". Shared by the server's console log
// and the simulator's logs.

#include <cstddef>
#include <memory>
#include <string_view>

#include <spdlog/pattern_formatter.h>

namespace buffered_log {

inline std::string_view level_name(spdlog::level::level_enum level) {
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

class level_name_flag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const std::string_view name = level_name(msg.level);
        const std::size_t fill =
            padinfo_.enabled() && padinfo_.width_ > name.size() ? padinfo_.width_ - name.size() : 0;
        using side = spdlog::details::padding_info::pad_side;
        const std::size_t before = padinfo_.side_ == side::left     ? fill
                                   : padinfo_.side_ == side::center ? fill / 2
                                                                    : 0;
        for (std::size_t i = 0; i < before; ++i) dest.push_back(' ');
        dest.append(name.data(), name.data() + name.size());
        for (std::size_t i = before; i < fill; ++i) dest.push_back(' ');
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<level_name_flag>();
    }
};

// A pattern formatter that knows "%*".
inline std::unique_ptr<spdlog::pattern_formatter> level_name_formatter(const std::string& pattern) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    formatter->add_flag<level_name_flag>('*').set_pattern(pattern);
    return formatter;
}

}  // namespace buffered_log
