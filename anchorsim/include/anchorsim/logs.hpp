#pragma once
// The simulator's four logs: the console (standard error), the program log "anchorsim.log" and
// the two buffered CSV logs "anchorlog.csv" and "taglog.csv".
//
// Records of the program's logger "anchorsim" go to the console and, in the console form and then
// the short form, to the program log. Rows of "anchorlog" and "taglog" wait in memory buffers of
// 400 and 100 rows before they reach their CSV files, and are also written to the program log at
// once in the short form. Console form: "2024-01-31 12:00:00.000 - anchorsim    - INFO     text";
// short form: "anchorsim   : INFO     text"; CSV row: "2024-01-31 12:00:00.000,anchorlog,values".
// Time stamps are local time.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <buffered_log/memory_buffered_sink.hpp>
#include <thread_safety/mutex.hpp>

namespace anchorsim {

inline constexpr std::size_t kAnchorRowBuffer = 400;
inline constexpr std::size_t kTagRowBuffer = 100;

inline constexpr std::string_view kAnchorCsvHeader =
    "Timestamp,Logger,Anchor COM port,Anchor normal,Tag ID,Tag abs. x,Tag abs. y,Tag abs. z,"
    "Tag rel. x,Tag rel. y,Tag rel. z,Az abs (rad),Az abs (deg),Az abs adj (deg),"
    "Az abs norm (deg),Az abs norm 2 (deg),UUDF";
inline constexpr std::string_view kTagCsvHeader = "Timestamp,Logger,Tag MAC,x pos,y pos,z pos";
// The true place of every tag of a site (--site) every 0.1 s, for measuring the server's
// positions against: "sitelog.csv", written to its file only.
inline constexpr std::size_t kSiteRowBuffer = 400;
inline constexpr std::string_view kSiteCsvHeader =
    "Timestamp,Logger,Tag MAC,Time (ms),Floor,x (m),y (m),z (m),On stairs";

// DEBUG, INFO, WARNING, ERROR, CRITICAL (and TRACE, which the simulator does not use).
std::string_view level_name(spdlog::level::level_enum level);

struct Logs {
    std::shared_ptr<spdlog::logger> program;    // "anchorsim", every level from debug up
    std::shared_ptr<spdlog::logger> anchorlog;  // anchor CSV rows
    std::shared_ptr<spdlog::logger> taglog;     // tag CSV rows
    std::shared_ptr<buffered_log::memory_buffered_sink_mt> anchor_rows;
    std::shared_ptr<buffered_log::memory_buffered_sink_mt> tag_rows;

    void flush_anchor_rows() const;
    void flush_tag_rows() const;
    // The program log and the console.
    void flush_program() const;

    // Creates or empties "sitelog.csv" in `folder` with its header; the logger for its rows.
    std::shared_ptr<spdlog::logger> open_site_log(const std::filesystem::path& folder);
    // Nothing when no site log is open.
    void flush_site_rows() const;

  private:
    mutable thread_safety::mutex site_mutex_;
    std::shared_ptr<buffered_log::memory_buffered_sink_mt> site_rows_ GUARDED_BY(site_mutex_);
};

// Creates or empties the three files in `folder` and writes the CSV headers. `console` replaces
// the standard error stream (tests); none: standard error. Throws spdlog::spdlog_ex when a file
// cannot be created.
std::shared_ptr<Logs> setup_logs(const std::filesystem::path& folder,
                                 spdlog::sink_ptr console = nullptr);

}  // namespace anchorsim
