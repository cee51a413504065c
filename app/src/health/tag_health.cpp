#include "app/health/tag_health.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <thread_safety/mutex.hpp>

#include "app/health/health_settings.hpp"
#include "app/pipeline/calculation_cache.hpp"
#include "app/pipeline/pipeline_state.hpp"

namespace app {
namespace {

std::int64_t seconds_to_ms(double seconds) {
    return static_cast<std::int64_t>(seconds * 1000.0);
}

struct published {
    thread_safety::mutex mutex;
    std::shared_ptr<const std::vector<tag_status>> tags GUARDED_BY(mutex) =
        std::make_shared<const std::vector<tag_status>>();
};

published& the_published() {
    static published instance;
    return instance;
}

void publish(const std::vector<anchor_ptr>& anchors, std::int64_t now_ms) {
    for (auto& entry : heard_tags.entries()) entry.recent_anchors = 0;
    for (const auto& anchor : anchors) {
        for (const auto& beacon : anchor->beacons) {
            if (now_ms - beacon.last_report_ms > kTagRecentAnchorMs) continue;
            if (auto* entry = heard_tags.find(beacon.beacon_id)) ++entry->recent_anchors;
        }
    }
    auto tags = std::make_shared<std::vector<tag_status>>();
    tags->reserve(heard_tags.size());
    for (const auto& entry : heard_tags.entries()) {
        tags->push_back({entry.tag, entry.recent_anchors, entry.updates.per_second(now_ms),
                         entry.last_seen_ms});
    }
    std::shared_ptr<const std::vector<tag_status>> old;  // freed after the lock is released
    auto& target = the_published();
    thread_safety::mutex_lock lock(target.mutex);
    old = std::exchange(target.tags, std::move(tags));
}

}  // namespace

void forget_tags(const std::vector<anchor_ptr>& anchors, const std::vector<std::string>& tags) {
    if (tags.empty()) return;
    const std::unordered_set<std::string_view> gone(tags.begin(), tags.end());
    for (const auto& anchor : anchors) {
        const auto removed = std::erase_if(anchor->beacons, [&gone](const BeaconAngles& beacon) {
            return gone.count(beacon.beacon_id) != 0;
        });
        if (removed > 0) anchor->beacon_lookup.reset();
    }
    calculation_state.clear();
    health::tags_forgotten.add(tags.size());
}

void note_tag_report(std::string_view tag, std::int64_t now_ms,
                     const std::vector<anchor_ptr>& anchors) {
    if (!heard_tags.note(tag, now_ms)) return;
    const std::size_t max_tags = health_settings.max_tags;
    if (heard_tags.size() <= max_tags) return;
    forget_tags(anchors, heard_tags.take_forgettable(
                             now_ms, seconds_to_ms(health_settings.tag_forget_s), max_tags));
}

void tag_health_tick(const std::vector<anchor_ptr>& anchors, std::int64_t now_ms) {
    forget_tags(anchors,
                heard_tags.take_forgettable(now_ms, seconds_to_ms(health_settings.tag_forget_s),
                                            health_settings.max_tags));
    publish(anchors, now_ms);
}

std::shared_ptr<const std::vector<tag_status>> published_tag_status() {
    auto& source = the_published();
    thread_safety::mutex_lock lock(source.mutex);
    return source.tags;
}

}  // namespace app
