// Set-up and use of the engine log "lsalgolog.json".
//
// The log holds 400 records in memory and hands them to the file in one batch, written at once or
// by a writer thread; the held records are written at process end. A solve's record is held as a
// copy of the fields its text shows, and the text is written where the batch is written: with a
// writer thread, the solving thread pays for a copy of a few numbers instead of the text. With a
// size cap, a full file is renamed "lsalgolog.1.json" and a new one starts with "[".
#include "engine_log.hpp"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <thread_safety/mutex.hpp>

#include "buffered_log/log_writer.hpp"
#include "buffered_log/rotating_file.hpp"
#include "text_form.hpp"

namespace lsq_locator {

std::atomic<bool> log_lsalg{true};

namespace {

constexpr const char* kLogFile = "lsalgolog.json";
constexpr std::size_t kHeldRecords = 400;

// The records not yet handed to the writer: the opening "[" of a new log, then one anchor list
// and one "," per solve, the lists kept as their text fields.
class held_records {
  public:
    explicit held_records(std::shared_ptr<buffered_log::log_writer> writer)
        : writer_(std::move(writer)) {}
    ~held_records() {
        try {
            thread_safety::mutex_lock lock(mutex_);
            hand_on();
        } catch (...) {
            // Nothing sensible can be done about a failing writer while the process ends.
        }
    }
    held_records(const held_records&) = delete;
    held_records& operator=(const held_records&) = delete;

    // Only while no solve is held, which is where the opening of a log goes.
    void add_line(std::string line) {
        thread_safety::mutex_lock lock(mutex_);
        if (!held_.items.empty()) hand_on();
        held_.lines.push_back(std::move(line));
        full_check();
    }

    void add_solve(const std::vector<PosAnchor>& anchors) {
        thread_safety::mutex_lock lock(mutex_);
        for (const auto& anchor : anchors) held_.fields.push_back(detail::text_fields(anchor));
        held_.items.push_back(static_cast<std::int32_t>(anchors.size()));
        full_check();
        held_.items.push_back(kComma);
        full_check();
    }

  private:
    // An item of a batch: the text of a solve's anchor list (its anchor count) or a ",".
    static constexpr std::int32_t kComma = -1;

    struct batch {
        std::vector<std::string> lines;
        std::vector<detail::AnchorTextFields> fields;
        std::vector<std::int32_t> items;

        std::size_t records() const { return lines.size() + items.size(); }
        std::vector<std::string> texts() const {
            std::vector<std::string> out(lines);
            out.reserve(records());
            detail::TextBuffer text;
            std::size_t next = 0;
            for (const std::int32_t item : items) {
                if (item == kComma) {
                    out.emplace_back(",");
                    continue;
                }
                const auto count = static_cast<std::size_t>(item);
                text.clear();
                detail::append_text(text, fields.data() + next, count);
                next += count;
                out.emplace_back(text.data(), text.size());
            }
            return out;
        }
    };

    // An anchor's text is about 180 bytes; the writer's queue limit needs no more than a guess.
    static constexpr std::size_t kAnchorTextBytes = 180;

    void full_check() REQUIRES(mutex_) {
        if (held_.records() >= kHeldRecords) hand_on();
    }

    // Under the lock, so batches reach the file in the order they filled.
    void hand_on() REQUIRES(mutex_) {
        const std::size_t records = held_.records();
        if (records == 0) return;
        const std::size_t bytes = held_.fields.size() * kAnchorTextBytes + 4 * records;
        auto full = std::make_shared<batch>(std::move(held_));
        held_ = batch{};
        held_.fields.reserve(full->fields.size());
        held_.items.reserve(kHeldRecords);
        writer_->submit(records, bytes, [full] { return full->texts(); });
    }

    std::shared_ptr<buffered_log::log_writer> writer_;
    thread_safety::mutex mutex_;
    batch held_ GUARDED_BY(mutex_);
};

// What the solver reads on every call; null before load() and again once the owner is gone.
constinit std::atomic<held_records*> active_log{nullptr};

// Owns the log until static destruction, which writes the held records and closes the file.
struct LogOwner {
    thread_safety::mutex loading;
    std::shared_ptr<buffered_log::log_writer> writer GUARDED_BY(loading);
    std::unique_ptr<held_records> records GUARDED_BY(loading);

    ~LogOwner() {
        // Calls that arrive from here on skip the log instead of touching a dying one.
        active_log.store(nullptr, std::memory_order_release);
    }
};

LogOwner& log_owner() {
    static LogOwner owner;
    return owner;
}

// Every file starts with "[" and is never closed with "]"; a file is split after a ",".
buffered_log::file_format log_format() {
    return {.opening = {"["}, .closing = {}, .separator = ",", .separator_ends_file = true};
}

std::unique_ptr<buffered_log::rotating_file> open_log_file(const EngineLogOptions& options) {
    auto file = std::make_unique<buffered_log::rotating_file>(
        kLogFile, log_format(),
        buffered_log::rotation{.max_bytes = options.max_bytes, .keep_files = options.keep_files});
    if (!file->opened()) {
        throw std::runtime_error(
            fmt::format("lsq_locator: cannot open the engine log \"{}\" for writing", kLogFile));
    }
    return file;
}

}  // namespace

void load() {
    load(EngineLogOptions{});
}

void load(const EngineLogOptions& options) {
    LogOwner& owner = log_owner();
    thread_safety::mutex_lock lock(owner.loading);
    if (owner.records) return;

    // There is no process-wide text format of matrices to set here: Eigen takes its IOFormat per
    // output call, and the engine log holds no matrices.
    auto writer = std::make_shared<buffered_log::log_writer>(
        open_log_file(options), options.writer_thread ? buffered_log::write_mode::on_writer_thread
                                                      : buffered_log::write_mode::on_caller);
    auto records = std::make_unique<held_records>(writer);
    records->add_line("[");
    log_lsalg.store(true);

    owner.writer = std::move(writer);
    owner.records = std::move(records);
    active_log.store(owner.records.get(), std::memory_order_release);
}

EngineLogFigures engine_log_figures() {
    LogOwner& owner = log_owner();
    thread_safety::mutex_lock lock(owner.loading);
    if (!owner.writer) return {};
    const auto figures = owner.writer->figures();
    return {figures.records_dropped, figures.bytes_written};
}

namespace detail {

void log_solve_input(const std::vector<PosAnchor>& anchors) {
    if (!log_lsalg.load(std::memory_order_relaxed)) return;
    held_records* records = active_log.load(std::memory_order_acquire);
    if (records == nullptr) return;
    records->add_solve(anchors);
}

}  // namespace detail
}  // namespace lsq_locator
