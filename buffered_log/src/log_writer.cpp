#include "buffered_log/log_writer.hpp"

#include <exception>
#include <utility>

namespace buffered_log {
namespace {

std::size_t batch_bytes(const std::vector<std::string>& batch) {
    std::size_t bytes = 0;
    for (const auto& record : batch) bytes += record.size() + 1;
    return bytes;
}

}  // namespace

log_writer::log_writer(std::unique_ptr<rotating_file> file, write_mode mode,
                       std::size_t max_queued_bytes)
    : file_(std::move(file)), mode_(mode), max_queued_bytes_(max_queued_bytes) {
    if (mode_ == write_mode::on_writer_thread) thread_ = std::thread([this] { run(); });
}

log_writer::~log_writer() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_one();
        thread_.join();
    }
}

void log_writer::submit(std::vector<std::string> batch) {
    if (batch.empty()) return;
    if (mode_ == write_mode::on_caller) {
        std::lock_guard lock(file_mutex_);
        file_->write(batch);
        return;
    }
    const std::size_t bytes = batch_bytes(batch);
    const std::size_t count = batch.size();
    queue({std::move(batch), {}, count, bytes});
}

void log_writer::submit(std::size_t records, std::size_t bytes, batch_maker make) {
    if (records == 0) return;
    if (mode_ == write_mode::on_caller) {
        const std::vector<std::string> batch = make();
        std::lock_guard lock(file_mutex_);
        file_->write(batch);
        return;
    }
    queue({{}, std::move(make), records, bytes});
}

void log_writer::queue(queued_batch batch) {
    {
        std::lock_guard lock(mutex_);
        ++submitted_;
        if (!queue_.empty() && queued_bytes_ + batch.bytes > max_queued_bytes_) {
            ++finished_;
            file_->count_dropped(batch.record_count);
            return;
        }
        queued_bytes_ += batch.bytes;
        queue_.push_back(std::move(batch));
    }
    queued_.notify_one();
}

void log_writer::wait_written() {
    if (mode_ == write_mode::on_caller) return;
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = submitted_;
    done_.wait(lock, [&] { return finished_ >= ticket; });
}

void log_writer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything is written
        queued_batch batch = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= batch.bytes;
        lock.unlock();
        if (batch.make) {
            try {
                batch.records = batch.make();
            } catch (const std::exception&) {
                // Out of memory, say: the batch is lost and counted, the log goes on.
                file_->count_dropped(batch.record_count);
            }
        }
        file_->write(batch.records);
        lock.lock();
        ++finished_;
        done_.notify_all();
    }
}

}  // namespace buffered_log
