#pragma once
// The dump log "df_log.json": message-only records of the direction-finding results, held in a
// memory buffer of 400 records and written to the file in batches. It is emptied at each start.
// The reading loop writes "[" when it starts, then objects each followed by ","; the interrupt
// handler writes "]". With a size cap a full file is closed with "]" and renamed "df_log.1.json"
// (older ones move up), and a new file starts with "[", so each full file is a JSON array.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <buffered_log/batch_file_sink.hpp>
#include <buffered_log/rotating_file.hpp>

#include "app/mode_flags.hpp"

namespace app {

inline constexpr const char* DUMP_LOG_FILE = "df_log.json";
inline constexpr std::size_t DUMP_LOG_BUFFERED_RECORDS = 400;

// How the server keeps the dump log: max_bytes is the size cap of one file (0: none), keep_files
// the full files kept, and with writer_thread the batches are written by a thread of their own,
// so the reading loop never waits for the disk (a batch that finds the writer too far behind is
// dropped and counted).
struct dump_log_options {
    std::uint64_t max_bytes = 0;
    unsigned keep_files = 3;
    bool writer_thread = false;
};

// One pipeline's dump log (see pipeline.hpp): closed until opened at start-up, then written by
// the reading loop and the handlers; every call is safe on any thread.
class dump_log {
  public:
    // Opens (truncating) the file at `path` as the logger "df_logger" and makes it this log's
    // file. Throws spdlog::spdlog_ex when the file cannot be opened.
    std::shared_ptr<spdlog::logger> open(const std::string& path = DUMP_LOG_FILE,
                                         const dump_log_options& options = {});

    // The logger opened last, or null before open().
    std::shared_ptr<spdlog::logger> logger() const { return logger_.load(); }

    // One record, when the `df_logger_on` of `flags` is set and the log is open.
    void append(const mode_flags& flags, std::string_view text) const;

    // Writes the held records to the file.
    void flush() const;

    // Totals of the file opened last; zero before it.
    buffered_log::log_figures figures() const;

  private:
    std::atomic<std::shared_ptr<spdlog::logger>> logger_;
    std::atomic<std::shared_ptr<buffered_log::batch_file_sink>> sink_;
};

}  // namespace app
