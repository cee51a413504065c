#include "app/calibration/bearing_store.hpp"

#include <algorithm>

namespace app::calibration {

bearing_store::bearing_store(std::int64_t window_ms, bearing_limits limits)
    : window_ms_(window_ms), limits_(limits) {}

void bearing_store::add(std::string_view tag, std::string_view anchor, const bearing& b) {
    thread_safety::mutex_lock lock(mutex_);
    auto found = tags_.find(tag);
    if (found == tags_.end()) {
        if (tags_.size() >= limits_.max_tags || total_ >= limits_.max_total) {
            ++dropped_;
            return;
        }
        found = tags_.emplace(std::string(tag), tag_bearings{}).first;
    }
    tag_bearings& held = found->second;
    auto row = held.anchors.find(anchor);
    if (row == held.anchors.end()) {
        if (held.anchors.size() >= limits_.max_anchors_per_tag) {
            ++dropped_;
            return;
        }
        row = held.anchors.emplace(std::string(anchor), std::deque<bearing>{}).first;
    }
    std::deque<bearing>& list = row->second;
    while (!list.empty() && list.front().time_ms < b.time_ms - window_ms_) {
        list.pop_front();
        --held.size;
        --total_;
    }
    if (held.size >= limits_.max_per_tag) {
        drop_oldest(held);
    } else if (total_ >= limits_.max_total) {
        ++dropped_;
        return;
    }
    list.push_back(b);
    ++held.size;
    ++total_;
}

void bearing_store::drop_oldest(tag_bearings& tag) {
    std::deque<bearing>* oldest = nullptr;
    for (auto& [anchor, list] : tag.anchors) {
        if (!list.empty() && (oldest == nullptr || list.front().time_ms < oldest->front().time_ms))
            oldest = &list;
    }
    if (oldest == nullptr) return;
    oldest->pop_front();
    --tag.size;
    --total_;
    ++dropped_;
}

void bearing_store::forget(const std::string& tag) {
    thread_safety::mutex_lock lock(mutex_);
    const auto found = tags_.find(tag);
    if (found == tags_.end()) return;
    total_ -= found->second.size;
    tags_.erase(found);
}

void bearing_store::expire(std::int64_t now_ms) {
    thread_safety::mutex_lock lock(mutex_);
    const std::int64_t oldest_kept = now_ms - window_ms_;
    for (auto tag = tags_.begin(); tag != tags_.end();) {
        tag_bearings& held = tag->second;
        for (auto row = held.anchors.begin(); row != held.anchors.end();) {
            auto& list = row->second;
            while (!list.empty() && list.front().time_ms < oldest_kept) {
                list.pop_front();
                --held.size;
                --total_;
            }
            row = list.empty() ? held.anchors.erase(row) : std::next(row);
        }
        tag = held.anchors.empty() ? tags_.erase(tag) : std::next(tag);
    }
}

std::vector<anchor_bearings> bearing_store::bearings_of(const std::string& tag,
                                                        std::int64_t from_ms,
                                                        std::int64_t to_ms) const {
    std::vector<anchor_bearings> out;
    thread_safety::mutex_lock lock(mutex_);
    const auto found = tags_.find(tag);
    if (found == tags_.end()) return out;
    for (const auto& [anchor, list] : found->second.anchors) {
        const auto first =
            std::lower_bound(list.begin(), list.end(), from_ms,
                             [](const bearing& b, std::int64_t t) { return b.time_ms < t; });
        const auto last =
            std::upper_bound(first, list.end(), to_ms,
                             [](std::int64_t t, const bearing& b) { return t < b.time_ms; });
        if (first == last) continue;
        out.emplace_back(anchor, std::vector<bearing>(first, last));
    }
    return out;
}

bearing_counts bearing_store::counts() const {
    thread_safety::mutex_lock lock(mutex_);
    return {total_, dropped_, tags_.size()};
}

}  // namespace app::calibration
