#pragma once
// A log file of one-line records with a size cap. When the file is full it is closed the way the
// log's format closes it, renamed to "<stem>.1<ext>" (older ones move up to .2, .3, ...; the one
// beyond `keep_files` is deleted) and a new file starts with the format's opening records.
//
// Files are split only next to the format's separator record, so no record is cut off from its
// neighbours: where the separator ends a full file, the split comes after it; otherwise the
// closing takes the separator's place (a JSON array keeps no trailing ","). A file that sees no
// separator is split anywhere once it holds `max_bytes`.
//
// A write that fails drops the records it carried and the rest of the batch; a partly written
// record is cut off again, so the file holds whole lines only. Dropped records are counted.
// Not thread-safe: one writer at a time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "buffered_log/log_file.hpp"

namespace buffered_log {

// How files of one log begin and end.
struct file_format {
    std::vector<std::string> opening;  // records a file that takes over from a full one starts with
    std::vector<std::string> closing;  // records a full file ends with
    std::string separator;             // the record between entries
    bool separator_ends_file = true;   // false: the closing replaces the separator at a split
};

// max_bytes 0: no cap, the file grows without a limit.
struct rotation {
    std::uint64_t max_bytes = 0;
    unsigned keep_files = 3;
};

// Totals since the log was opened.
struct log_figures {
    std::uint64_t records_dropped = 0;
    std::uint64_t bytes_written = 0;
};

class rotating_file {
  public:
    // Opens (empties) `path` at once. A file that cannot be opened is retried at each write;
    // `opened()` tells whether the first open succeeded.
    rotating_file(std::filesystem::path path, file_format format, rotation limits,
                  std::unique_ptr<log_file> file = make_posix_log_file());

    bool opened() const { return opened_; }
    // Writes `records`, one line each, in order.
    void write(const std::vector<std::string>& records);
    // Counts records that never reached this file (a full queue in front of it).
    void count_dropped(std::uint64_t records);
    log_figures figures() const;
    // The name of rotated file `n` (1 = the newest): "df_log.json" -> "df_log.1.json".
    std::filesystem::path rotated_name(unsigned n) const;

  private:
    bool ensure_open();
    bool split_before(const std::string& record, bool is_separator);
    void rotate();
    // Writes the pending lines; false when a write failed (the batch's rest is then dropped).
    bool write_pending();
    // `counted`: a record of the log, not an opening or closing line of the format.
    void add_line(const std::string& record, bool counted);

    struct pending_line {
        std::size_t end;  // offset just past the line in pending_
        bool counted;
    };

    std::filesystem::path path_;
    file_format format_;
    rotation limits_;
    std::unique_ptr<log_file> file_;
    bool opened_ = false;
    std::uint64_t size_ = 0;          // bytes in the current file, pending lines included
    std::uint64_t written_size_ = 0;  // bytes that reached the current file
    std::size_t largest_record_ = 0;  // longest line seen, to keep the next one under the cap
    bool after_separator_ = false;    // the last line written was the separator
    std::string pending_;             // lines not written yet
    std::vector<pending_line> pending_lines_;
    bool reopening_ = false;  // the next open follows a split
    std::atomic<std::uint64_t> records_dropped_{0};
    std::atomic<std::uint64_t> bytes_written_{0};
};

}  // namespace buffered_log
