#pragma once
// Console logging of the server: one line per record on standard error, "LEVEL:logger
// name:message", with the level names DEBUG, INFO, WARNING, ERROR and CRITICAL. The root logger is
// "root" at info. Messages carry outside text (tag ids, file names, peers' answers), so the
// console layout writes every control character of a message escaped: a record is always one
// line, and no escape sequence reaches a terminal.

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

// `text` with its control characters written out, for a line of a log or of the console: "\n",
// "\r" and "\t" as those two characters, the other C0 characters, DEL and the C1 characters
// (U+0080 to U+009F) as "\x1b" or "\u009b". Everything else, backslashes and bytes that are no
// UTF-8 included, stays as it is.
std::string escape_control_characters(std::string_view text);

// The layout with the level-name flag: a formatter for sinks that should write console lines.
std::unique_ptr<spdlog::formatter> make_console_formatter();

}  // namespace app
