#include "buffered_log/rotating_file.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace buffered_log {
namespace {

namespace fs = std::filesystem;

// Pending lines are written in pieces of about this size, so a batch costs a few system calls.
constexpr std::size_t kWritePiece = 64 * 1024;

std::uint64_t lines_size(const std::vector<std::string>& lines) {
    std::uint64_t size = 0;
    for (const auto& line : lines) size += line.size() + 1;
    return size;
}

}  // namespace

rotating_file::rotating_file(fs::path path, file_format format, rotation limits,
                             std::unique_ptr<log_file> file)
    : path_(std::move(path)), format_(std::move(format)), limits_(limits), file_(std::move(file)) {
    opened_ = file_->open(path_);
}

fs::path rotating_file::rotated_name(unsigned n) const {
    return path_.parent_path() /
           (path_.stem().string() + "." + std::to_string(n) + path_.extension().string());
}

log_figures rotating_file::figures() const {
    return {records_dropped_.load(std::memory_order_relaxed),
            bytes_written_.load(std::memory_order_relaxed)};
}

void rotating_file::count_dropped(std::uint64_t records) {
    records_dropped_.fetch_add(records, std::memory_order_relaxed);
}

bool rotating_file::ensure_open() {
    if (file_->is_open()) return true;
    if (!file_->open(path_)) return false;
    size_ = written_size_ = 0;
    after_separator_ = false;
    // Reopened after a split: the new file starts as the format starts one.
    if (reopening_) {
        for (const auto& line : format_.opening) add_line(line, false);
        after_separator_ = false;
    }
    reopening_ = false;
    return true;
}

void rotating_file::add_line(const std::string& record, bool counted) {
    pending_.append(record);
    pending_.push_back('\n');
    pending_lines_.push_back({pending_.size(), counted});
    size_ += record.size() + 1;
}

bool rotating_file::write_pending() {
    if (pending_.empty()) return true;
    const std::size_t done = file_->write(pending_);
    bool whole = done == pending_.size();
    std::size_t kept = 0;  // bytes of the whole lines that reached the file
    std::uint64_t lost = 0;
    for (const auto& line : pending_lines_) {
        if (line.end <= done) {
            kept = line.end;
        } else if (line.counted) {
            ++lost;
        }
    }
    if (!whole) file_->truncate(written_size_ + kept);
    written_size_ += kept;
    size_ = written_size_;
    bytes_written_.fetch_add(kept, std::memory_order_relaxed);
    records_dropped_.fetch_add(lost, std::memory_order_relaxed);
    pending_.clear();
    pending_lines_.clear();
    return whole;
}

bool rotating_file::split_before(const std::string& record, bool is_separator) {
    if (limits_.max_bytes == 0) return false;
    const std::uint64_t separator = format_.separator.size() + 1;
    const std::uint64_t closing = lines_size(format_.closing);
    if (format_.separator_ends_file) {
        if (after_separator_ && !is_separator &&
            size_ + record.size() + 1 + separator + closing > limits_.max_bytes) {
            return true;
        }
    } else if (is_separator &&
               size_ + separator + largest_record_ + separator + closing > limits_.max_bytes) {
        return true;
    }
    return false;
}

void rotating_file::rotate() {
    file_->close();
    std::error_code ignored;
    if (limits_.keep_files == 0) {
        fs::remove(path_, ignored);
    } else {
        fs::remove(rotated_name(limits_.keep_files), ignored);
        for (unsigned n = limits_.keep_files - 1; n >= 1; --n) {
            if (fs::exists(rotated_name(n), ignored))
                fs::rename(rotated_name(n), rotated_name(n + 1), ignored);
        }
        fs::rename(path_, rotated_name(1), ignored);
    }
    reopening_ = true;
}

void rotating_file::write(const std::vector<std::string>& records) {
    std::size_t next = 0;
    bool failed = false;
    for (; next < records.size() && !failed; ++next) {
        if (!ensure_open()) break;
        const std::string& record = records[next];
        const bool is_separator = record == format_.separator;
        bool split = split_before(record, is_separator);
        // A log without separators is split anywhere once full, at the cost of its format.
        const bool forced =
            !split && !is_separator && limits_.max_bytes > 0 && size_ >= limits_.max_bytes;
        if (split || forced) {
            for (const auto& line : format_.closing) add_line(line, false);
            if (!write_pending()) {
                failed = true;
                break;
            }
            rotate();
            if (!ensure_open()) break;
            if (split && is_separator && !format_.separator_ends_file) continue;
        }
        add_line(record, true);
        largest_record_ = std::max(largest_record_, record.size() + 1);
        after_separator_ = is_separator;
        if (pending_.size() >= kWritePiece && !write_pending()) failed = true;
    }
    if (!failed && !write_pending()) failed = true;
    if (next < records.size()) count_dropped(records.size() - next);
}

}  // namespace buffered_log
