#pragma once
// Console logging of the server: one line per record on standard error, "LEVEL:logger
// name:message", with the level names DEBUG, INFO, WARNING, ERROR and CRITICAL. The root logger is
// "root" at info.

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace app {

// Makes the root logger ("root", level info) spdlog's default logger. Idempotent.
void init_console_logging();

// The console logger `name`. The first call creates it at `level`; later calls return it unchanged.
std::shared_ptr<spdlog::logger> console_logger(
    const std::string& name, spdlog::level::level_enum level = spdlog::level::info);

// The level's name in the console layout ("WARNING" for spdlog::level::warn).
std::string_view level_name(spdlog::level::level_enum level);

// The layout with the level-name flag: a formatter for sinks that should write console lines.
std::unique_ptr<spdlog::formatter> make_console_formatter();

}  // namespace app
