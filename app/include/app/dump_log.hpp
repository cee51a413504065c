#pragma once
// The dump log "df_log.json": message-only records of the direction-finding results, held in a
// memory buffer of 400 records and written to the file in batches. It is emptied at each start.
// The reading loop writes "[" when it starts, then objects each followed by ","; the interrupt
// handler writes "]". With a size cap a full file is closed with "]" and renamed "df_log.1.json"
// (older ones move up), and a new file starts with "[", so each full file is a JSON array.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <buffered_log/rotating_file.hpp>

#include "app/mode_flags.hpp"

namespace app {

inline constexpr const char* DUMP_LOG_FILE = "df_log.json";
inline constexpr std::size_t DUMP_LOG_BUFFERED_RECORDS = 400;

// Opens (truncating) the dump log at `path` as the logger "df_logger" and makes it the process's
// dump log. Throws spdlog::spdlog_ex when the file cannot be opened.
std::shared_ptr<spdlog::logger> open_dump_log(const std::string& path = DUMP_LOG_FILE);

// How the server keeps the dump log: max_bytes is the size cap of one file (0: none), keep_files
// the full files kept, and with writer_thread the batches are written by a thread of their own,
// so the reading loop never waits for the disk (a batch that finds the writer too far behind is
// dropped and counted).
struct dump_log_options {
    std::uint64_t max_bytes = 0;
    unsigned keep_files = 3;
    bool writer_thread = false;
};
std::shared_ptr<spdlog::logger> open_dump_log(const std::string& path,
                                              const dump_log_options& options);

// Totals of the dump log opened last; zero before it.
buffered_log::log_figures dump_log_figures();

// The dump log opened by open_dump_log, or null before it.
std::shared_ptr<spdlog::logger> dump_log();

// One record, when the `df_logger_on` of `flags` is set and the dump log is open.
void append_log(const mode_flags& flags, std::string_view text);

// Writes the held records to the file.
void flush_dump_log();

}  // namespace app
