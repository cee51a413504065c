#include "app/history/history_recorder.hpp"

#include <algorithm>
#include <atomic>

#include "app/logging.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;
// How often the retention is checked while there is nothing left to prune.
constexpr auto kPruneCheck = 60s;
// The pause between two prune steps while a backlog lasts: writes go between them.
constexpr auto kPruneBacklogPause = 50ms;

std::int64_t system_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

history_recorder::history_recorder(std::unique_ptr<history_store> store, history_settings settings,
                                   std::size_t queue_capacity, clock now)
    : store_(std::move(store)),
      settings_(settings),
      capacity_(queue_capacity),
      now_(now ? std::move(now) : clock(system_now_ms)) {
    counters_.recording = true;
    thread_ = std::thread([this] { run(); });
}

history_recorder::~history_recorder() {
    {
        thread_safety::mutex_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void history_recorder::record_positions(const std::vector<lean_position>& positions) {
    history_batch rows;
    for (const auto& position : positions) {
        auto last = last_recorded_.find(position.tag);
        if (last != last_recorded_.end() && position.time - last->second < settings_.interval_ms) {
            continue;
        }
        if (last == last_recorded_.end()) {
            last_recorded_.emplace(position.tag, position.time);
        } else {
            last->second = position.time;
        }
        rows.positions.push_back({position.tag, position.time, position.x, position.y, position.z,
                                  static_cast<std::int64_t>(position.anchors), 0, position.floor});
    }
    const std::size_t count = rows.positions.size();
    if (count > 0) push(std::move(rows), count);
}

void history_recorder::keep_only(const std::function<bool(std::string_view)>& known) {
    std::erase_if(last_recorded_, [&known](const auto& entry) { return !known(entry.first); });
}

void history_recorder::forget_tags(const std::vector<std::string>& tags) {
    for (const auto& tag : tags) {
        if (const auto found = last_recorded_.find(tag); found != last_recorded_.end()) {
            last_recorded_.erase(found);
        }
    }
}

void history_recorder::record_event(const zone_event& event) {
    history_batch rows;
    rows.events.push_back(event);
    push(std::move(rows), 1);
}

void history_recorder::push(history_batch&& items, std::size_t count) {
    {
        thread_safety::mutex_lock lock(mutex_);
        const std::size_t room = capacity_ > queued_ ? capacity_ - queued_ : 0;
        std::size_t taken = 0;
        for (auto& row : items.positions) {
            if (taken == room) break;
            queue_.positions.push_back(std::move(row));
            ++taken;
        }
        for (auto& event : items.events) {
            if (taken == room) break;
            queue_.events.push_back(std::move(event));
            ++taken;
        }
        queued_ += taken;
        counters_.dropped += count - taken;
        if (taken == 0) return;
    }
    wake_.notify_one();
}

void history_recorder::flush() {
    thread_safety::mutex_lock lock(mutex_);
    // The batch that holds everything queued now is taken after the current one.
    const std::uint64_t target = queued_ > 0 ? taken_ + 1 : taken_;
    while (done_ < target && !stopping_) idle_.wait(mutex_);
}

history_counters history_recorder::counters() const {
    thread_safety::mutex_lock lock(mutex_);
    return counters_;
}

void history_recorder::run() {
    auto next_prune = std::chrono::steady_clock::now();
    thread_safety::mutex_lock lock(mutex_);
    while (true) {
        while (!stopping_ && queued_ == 0) {
            if (wake_.wait_until(mutex_, next_prune) == std::cv_status::timeout) break;
        }
        if (queued_ > 0) {
            history_batch batch = std::move(queue_);
            queue_ = {};
            const std::size_t count = queued_;
            queued_ = 0;
            ++taken_;
            lock.unlock();
            write(batch, count);
            lock.lock();
            ++done_;
            idle_.notify_all();
        }
        if (stopping_) break;
        if (std::chrono::steady_clock::now() >= next_prune) {
            lock.unlock();
            const bool more = prune_step();
            lock.lock();
            next_prune =
                std::chrono::steady_clock::now() + (more ? kPruneBacklogPause : kPruneCheck);
        }
    }
}

void history_recorder::write(history_batch& batch, std::size_t count) {
    try {
        store_->append(batch);
        thread_safety::mutex_lock lock(mutex_);
        counters_.written += count;
    } catch (const std::exception& error) {
        std::uint64_t errors = 0;
        {
            thread_safety::mutex_lock lock(mutex_);
            counters_.failed += count;
            errors = ++counters_.write_errors;
            counters_.last_error = error.what();
        }
        // The first error and then every hundredth: a full disk fails each batch.
        if (errors == 1 || errors % 100 == 0) {
            console_logger("history")->error("History write failed ({} so far): {}", errors,
                                             error.what());
        }
    }
}

bool history_recorder::prune_step() {
    if (settings_.days <= 0) return false;
    try {
        const std::size_t removed =
            store_->prune_before(now_() - settings_.days * kDayMs, kPruneBatch);
        thread_safety::mutex_lock lock(mutex_);
        counters_.pruned += removed;
        return removed >= kPruneBatch;
    } catch (const std::exception& error) {
        thread_safety::mutex_lock lock(mutex_);
        ++counters_.write_errors;
        counters_.last_error = error.what();
        return false;
    }
}

}  // namespace app
