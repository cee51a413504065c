#include "app/pipeline/tag_health.hpp"

#include <malloc.h>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <thread_safety/mutex.hpp>

#include "app/pipeline/calculation_cache.hpp"
#include "app/pipeline/pipeline.hpp"

namespace app {
namespace {

// The ticks after a forget pass that give free memory back (2 s).
constexpr int kTrimTicks = 4;

std::int64_t seconds_to_ms(double seconds) {
    return static_cast<std::int64_t>(seconds * 1000.0);
}

// Counts, for each tag, the configured anchors (each MAC once) that could take part in its solve
// now: their newest report of it is at most "angle_max_age_ms" old and they hold angles of it.
void count_heard_by(pipeline& state, const std::vector<anchor_ptr>& anchors, std::int64_t now_ms) {
    tag_registry& heard_tags = state.heard_tags;
    for (auto& entry : heard_tags.entries()) entry.heard_by = 0;
    const std::int64_t max_age = state.coverage.max_age_ms.load();
    std::unordered_set<std::string_view> counted_macs;
    for (const auto& anchor : anchors) {
        if (anchor->config() == nullptr || !counted_macs.insert(anchor->mac).second) continue;
        for (const BeaconAngles& beacon : state.tags.of(*anchor).beacons) {
            if (beacon.beacon_angles.empty() || now_ms - beacon.last_report_ms > max_age) continue;
            if (auto* entry = heard_tags.find(beacon.beacon_id)) ++entry->heard_by;
        }
    }
}

void publish(pipeline& state, const std::vector<anchor_ptr>& anchors, std::int64_t now_ms) {
    tag_registry& heard_tags = state.heard_tags;
    count_heard_by(state, anchors, now_ms);
    // A tag's anchors are those its newest position was solved from (none while it has none).
    for (auto& entry : heard_tags.entries()) entry.recent_anchors = 0;
    if (const result_list_ptr newest = state.coordinates.newest()) {
        for (const auto& record : *newest) {
            if (auto* entry = heard_tags.find(record.beaconId)) {
                entry->recent_anchors = static_cast<int>(record.anglesH.size());
            }
        }
    }
    auto tags = std::make_shared<std::vector<tag_status>>();
    tags->reserve(heard_tags.size());
    for (const auto& entry : heard_tags.entries()) {
        tags->push_back({entry.tag, entry.recent_anchors, entry.updates.per_second(now_ms),
                         entry.last_seen_ms, entry.heard_by});
    }
    state.tag_status.set(std::move(tags));
}

}  // namespace

void forget_tags(pipeline& state, const std::vector<anchor_ptr>& anchors,
                 const std::vector<std::string>& tags) {
    if (tags.empty()) return;
    const std::unordered_set<std::string_view> gone(tags.begin(), tags.end());
    // Per anchor of the list, the positions taken out of its list (the calculation records and
    // the tag index follow them, so no other tag is solved or indexed again).
    std::vector<std::vector<std::size_t>> removed(anchors.size());
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        anchor_tag_buffers& buffers = state.tags.of(*anchors[i]);
        auto& beacons = buffers.beacons;
        std::size_t write = 0;
        for (std::size_t position = 0; position < beacons.size(); ++position) {
            if (gone.count(beacons[position].beacon_id) != 0) {
                removed[i].push_back(position);
                continue;
            }
            if (write != position) beacons[write] = std::move(beacons[position]);
            ++write;
        }
        beacons.erase(beacons.begin() + static_cast<std::ptrdiff_t>(write), beacons.end());
        buffers.beacon_lookup.forget(removed[i]);
        if (beacons.capacity() > 2 * beacons.size() + 64) beacons.shrink_to_fit();
    }
    state.calculation_state.forget(anchors, gone, removed);
    state.trims_due = kTrimTicks;
    state.health.tags_forgotten.add(tags.size());
    state.forgotten.publish(std::make_shared<const std::vector<std::string>>(tags));
}

void note_tag_report(pipeline& state, std::string_view tag, std::int64_t now_ms,
                     const std::vector<anchor_ptr>& anchors) {
    tag_registry& heard_tags = state.heard_tags;
    if (!heard_tags.note(tag, now_ms)) return;
    const health_thresholds& settings = state.health.settings;
    const std::size_t max_tags = settings.max_tags;
    if (heard_tags.size() <= max_tags) return;
    forget_tags(
        state, anchors,
        heard_tags.take_forgettable(now_ms, seconds_to_ms(settings.tag_forget_s), max_tags));
}

void tag_health_tick(pipeline& state, const std::vector<anchor_ptr>& anchors, std::int64_t now_ms) {
    const health_thresholds& settings = state.health.settings;
    forget_tags(state, anchors,
                state.heard_tags.take_forgettable(now_ms, seconds_to_ms(settings.tag_forget_s),
                                                  settings.max_tags));
    publish(state, anchors, now_ms);
    if (state.trims_due > 0) {
        // What the forgotten tags held goes back to the system, not only to the allocator's free
        // lists: at most once a tick, however many forget passes a flood of new ids caused, and
        // on a few ticks after, since the other holders free the tags on threads of their own.
        --state.trims_due;
        ::malloc_trim(0);
    }
}

std::shared_ptr<const std::vector<tag_status>> published_tags::get() const {
    thread_safety::mutex_lock lock(mutex_);
    return tags_;
}

void published_tags::set(std::shared_ptr<const std::vector<tag_status>> tags) {
    std::shared_ptr<const std::vector<tag_status>> old;  // freed after the lock is released
    thread_safety::mutex_lock lock(mutex_);
    old = std::exchange(tags_, std::move(tags));
}

std::shared_ptr<const std::vector<tag_status>> published_tag_status(const pipeline& state) {
    return state.tag_status.get();
}

}  // namespace app
