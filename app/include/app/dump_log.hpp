#pragma once
// The dump log "df_log.json": message-only records of the direction-finding results, held in a
// memory buffer of 400 records and written to the file in batches. It is emptied at each start.
// The reading loop writes "[" when it starts, then objects each followed by ","; the interrupt
// handler writes "]".

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

namespace app {

inline constexpr const char* DUMP_LOG_FILE = "df_log.json";
inline constexpr std::size_t DUMP_LOG_BUFFERED_RECORDS = 400;

// Opens (truncating) the dump log at `path` as the logger "df_logger" and makes it the process's
// dump log. Throws spdlog::spdlog_ex when the file cannot be opened.
std::shared_ptr<spdlog::logger> open_dump_log(const std::string& path = DUMP_LOG_FILE);

// The dump log opened by open_dump_log, or null before it.
std::shared_ptr<spdlog::logger> dump_log();

// One record, when `df_logger_on` is set and the dump log is open.
void append_log(std::string_view text);

// Writes the held records to the file.
void flush_dump_log();

}  // namespace app
