#include <anchorsim/logs.hpp>

#include <buffered_log/level_names.hpp>

#include <mutex>
#include <utility>

#include <spdlog/details/file_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <thread_safety/mutex.hpp>

namespace anchorsim {
namespace {

constexpr const char* kProgramLogFile = "anchorsim.log";
constexpr const char* kAnchorCsvFile = "anchorlog.csv";
constexpr const char* kTagCsvFile = "taglog.csv";
constexpr const char* kSiteCsvFile = "sitelog.csv";

constexpr const char* kConsolePattern = "%Y-%m-%d %H:%M:%S.%e - %-12n - %-8* %v";
constexpr const char* kShortPattern = "%-12n: %-8* %v";
constexpr const char* kCsvPattern = "%Y-%m-%d %H:%M:%S.%e,%n,%v";

std::unique_ptr<spdlog::formatter> formatter(const char* pattern) {
    return buffered_log::level_name_formatter(pattern);
}

// "anchorsim.log", which several sinks write in turn. Every write is flushed, so the file is
// complete whenever the program stops.
class SharedLogFile {
  public:
    explicit SharedLogFile(const std::filesystem::path& path) { file_.open(path.string(), true); }
    void write(const spdlog::memory_buf_t& bytes) {
        thread_safety::mutex_lock lock(mutex_);
        file_.write(bytes);
        file_.flush();
    }
    void flush() {
        thread_safety::mutex_lock lock(mutex_);
        file_.flush();
    }

  private:
    thread_safety::mutex mutex_;
    spdlog::details::file_helper file_ GUARDED_BY(mutex_);
};

// Writes each record to the program log in the short form, preceded by the console form for the
// program's own logger. Both lines go out in one write, so records never interleave.
class ProgramLogSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    ProgramLogSink(std::shared_ptr<SharedLogFile> file, bool with_console_form)
        : file_(std::move(file)),
          console_form_(with_console_form ? formatter(kConsolePattern) : nullptr),
          short_form_(formatter(kShortPattern)) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t lines;
        if (console_form_) console_form_->format(msg, lines);
        short_form_->format(msg, lines);
        file_->write(lines);
    }
    void flush_() override { file_->flush(); }
    // The forms are fixed.
    void set_pattern_(const std::string&) override {}
    void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

  private:
    std::shared_ptr<SharedLogFile> file_;
    std::unique_ptr<spdlog::formatter> console_form_;
    std::unique_ptr<spdlog::formatter> short_form_;
};

struct CsvLog {
    std::shared_ptr<spdlog::logger> logger;
    std::shared_ptr<buffered_log::memory_buffered_sink_mt> rows;
};

// The CSV file starts with its bare header; the program log gets the header in the short form.
CsvLog make_csv_log(const std::string& name, const std::filesystem::path& path,
                    std::string_view header, std::size_t capacity,
                    const std::shared_ptr<SharedLogFile>& program_file) {
    auto file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), true);
    auto short_form = std::make_shared<ProgramLogSink>(program_file, false);
    const spdlog::details::log_msg header_record(name, spdlog::level::info, header);
    file->set_pattern("%v");
    file->log(header_record);
    file->flush();
    file->set_formatter(formatter(kCsvPattern));
    short_form->log(header_record);

    auto rows = std::make_shared<buffered_log::memory_buffered_sink_mt>(capacity, file);
    auto logger = std::make_shared<spdlog::logger>(
        name, spdlog::sinks_init_list{spdlog::sink_ptr(rows), spdlog::sink_ptr(short_form)});
    logger->set_level(spdlog::level::debug);
    return {std::move(logger), std::move(rows)};
}

}  // namespace

std::string_view level_name(spdlog::level::level_enum level) {
    return buffered_log::level_name(level);
}

void Logs::flush_anchor_rows() const {
    anchor_rows->flush();
}

void Logs::flush_tag_rows() const {
    tag_rows->flush();
}

void Logs::flush_program() const {
    program->flush();
}

std::shared_ptr<spdlog::logger> Logs::open_site_log(const std::filesystem::path& folder) {
    auto file =
        std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder / kSiteCsvFile).string(), true);
    file->set_pattern("%v");
    file->log(spdlog::details::log_msg("sitelog", spdlog::level::info, kSiteCsvHeader));
    file->flush();
    file->set_formatter(formatter(kCsvPattern));
    auto rows = std::make_shared<buffered_log::memory_buffered_sink_mt>(kSiteRowBuffer, file);
    auto logger = std::make_shared<spdlog::logger>("sitelog", spdlog::sink_ptr(rows));
    logger->set_level(spdlog::level::debug);
    thread_safety::mutex_lock lock(site_mutex_);
    site_rows_ = std::move(rows);
    return logger;
}

void Logs::flush_site_rows() const {
    thread_safety::mutex_lock lock(site_mutex_);
    if (site_rows_) site_rows_->flush();
}

std::shared_ptr<Logs> setup_logs(const std::filesystem::path& folder, spdlog::sink_ptr console) {
    auto program_file = std::make_shared<SharedLogFile>(folder / kProgramLogFile);
    if (!console) console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(formatter(kConsolePattern));

    auto logs = std::make_shared<Logs>();
    logs->program = std::make_shared<spdlog::logger>(
        "anchorsim",
        spdlog::sinks_init_list{console, std::make_shared<ProgramLogSink>(program_file, true)});
    logs->program->set_level(spdlog::level::debug);

    auto anchors = make_csv_log("anchorlog", folder / kAnchorCsvFile, kAnchorCsvHeader,
                                kAnchorRowBuffer, program_file);
    logs->anchorlog = std::move(anchors.logger);
    logs->anchor_rows = std::move(anchors.rows);
    auto tags =
        make_csv_log("taglog", folder / kTagCsvFile, kTagCsvHeader, kTagRowBuffer, program_file);
    logs->taglog = std::move(tags.logger);
    logs->tag_rows = std::move(tags.rows);
    return logs;
}

}  // namespace anchorsim
