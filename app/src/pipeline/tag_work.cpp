#include "app/pipeline/tag_work.hpp"

#include <exception>
#include <iostream>
#include <utility>

#include <df_report/millis.hpp>

#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/sample_statistics.hpp"
#include "app/pipeline/tag_health.hpp"

namespace app {
namespace {

constexpr std::int64_t kStatisticsPeriodMs = 1000;

}  // namespace

tag_upkeep::tag_upkeep() : next_statistics_ms_(df_report::now_ms() + kStatisticsPeriodMs) {}

void tag_upkeep::run(pipeline& state, const std::vector<anchor_ptr>& anchors) {
    state.tags.drop_gone();
    std::int64_t now = df_report::now_ms();
    if (now > next_statistics_ms_) {
        next_statistics_ms_ = now + kStatisticsPeriodMs;
        std::cout << sample_statistics(anchors, state.tags) << std::flush;
    }
    now = df_report::now_ms();
    if (now >= next_tag_health_ms_) {
        next_tag_health_ms_ = now + kTagHealthPeriodMs;
        tag_health_tick(state, anchors, now);
    }
}

tag_work::tag_work(pipeline& state, std::size_t most_batches)
    : state_(state), most_(most_batches == 0 ? 1 : most_batches) {
    thread_ = std::thread([this] { run(); });
}

tag_work::~tag_work() {
    {
        thread_safety::mutex_lock lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    thread_.join();
}

void tag_work::hand_over(batch& work) {
    bool wake = false;
    {
        thread_safety::mutex_lock lock(mutex_);
        while (queue_.size() >= most_) room_.wait(mutex_);
        queue_.push_back(std::move(work));
        wake = waiting_;
        if (!spare_.empty()) {
            work = std::move(spare_.back());
            spare_.pop_back();
        } else {
            work = batch{};
        }
    }
    if (wake) ready_.notify_one();
}

std::size_t tag_work::pending() const {
    thread_safety::mutex_lock lock(mutex_);
    return queue_.size() + busy_;
}

void tag_work::run() {
    batch work;
    for (;;) {
        {
            thread_safety::mutex_lock lock(mutex_);
            if (busy_ > 0) {
                --busy_;
                work.anchors = nullptr;
                work.reports.clear();
                work.sources.clear();
                spare_.push_back(std::move(work));
                work = batch{};
            }
            while (queue_.empty() && !stopping_) {
                waiting_ = true;
                ready_.wait(mutex_);
                waiting_ = false;
            }
            if (queue_.empty()) return;
            const bool was_full = queue_.size() >= most_;
            work = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            if (was_full) room_.notify_one();
        }
        take(work);
    }
}

void tag_work::take(batch& work) {
    if (!work.anchors) return;
    const std::vector<anchor_ptr>& anchors = *work.anchors;
    upkeep_.run(state_, anchors);
    for (std::size_t i = 0; i < work.reports.size(); ++i) {
        parsed_report& report = work.reports[i];
        Anchor* const anchor = report.anchor;
        try {
            take_report(state_, std::move(report), anchors, work.epoch);
        } catch (const std::exception& error) {
            const char* source = i < work.sources.size() ? work.sources[i] : nullptr;
            if (source != nullptr) {
                failures_.report(source, error.what());
            } else {
                failures_.report(anchor->mac.empty() ? anchor->com() : anchor->mac, error.what());
            }
        }
    }
    // The new tags' lines of the batch, written at once.
    std::cout.flush();
}

int reading_threads_in_use(const pipeline& state) {
    const int setting = state.reading_threads.load();
    if (setting == 1 || setting == 2) return setting;
    return std::thread::hardware_concurrency() >= 4 ? 2 : 1;
}

}  // namespace app
