// The rule of the anchors that hear a tag. A tag's anchors are those whose newest report of it is
// at most "angle_max_age_ms" old; the pass solves it from them once enough are configured, and
// exactly as the rule of every anchor does while every anchor of the list hears it freshly.
//
// The incremental pass keeps one slot per tag. A report marks its tag; the angles of a tag's
// other anchors age without any report of theirs, so each solve also notes the first time one of
// the tag's anchors ages out, and a min-heap of those times brings the tag back to the pass that
// comes after it. A slot has at most one pending entry that counts; when it comes due and the
// anchors were heard again meanwhile, it is put back at the new time without a solve.
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <string_view>
#include <unordered_set>

#include <Eigen/Dense>

#include "pipeline/calculation_detail.hpp"

namespace app::calculation_detail {
namespace {

// How well the anchors of one floor fix a tag: the smallest eigenvalue of the sum of (I - d dT)
// over their room-frame lines of sight d, the matrix the least-squares fix inverts. Zero when the
// lines are parallel; larger with more anchors and wider angles between them.
struct floor_fix {
    int floor = 0;
    std::size_t anchors = 0;
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();

    double condition() const {
        return Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(normal, Eigen::EigenvaluesOnly)
            .eigenvalues()(0);
    }
};

Eigen::Vector3d line_of_sight(const lsq_locator::PosAnchor& pose, const BeaconAngles& beacon) {
    double h = 0;
    double v = 0;
    for (const auto& median : beacon.beacon_angles) {
        h += median.medianH;
        v += median.medianV;
    }
    h /= static_cast<double>(beacon.beacon_angles.size());
    v /= static_cast<double>(beacon.beacon_angles.size());
    const double phi = -h * M_PI / 180;
    const double theta = (90 - v) * M_PI / 180;
    return pose.trM * Eigen::Vector3d(std::sin(theta) * std::cos(phi),
                                      std::sin(theta) * std::sin(phi), std::cos(theta));
}

// The tag's floor among those of context.entries: the floor whose fresh configured anchors give
// the best-conditioned fix (at least min_anchors of them). With `memory`, the tag moves from its
// floor to another only after that floor has been the better one for floor_switch_ms, or at
// once when its floor no longer fixes it. Keeps only the entries of that floor; false when no
// floor has enough anchors.
bool choose_floor(pass_context& context, floor_memory* memory) {
    std::vector<floor_fix> fixes;
    for (const auto& entry : context.entries) {
        const auto& config = context.configs[entry.anchor_index];
        if (!config || !config->input) continue;
        auto fix = std::find_if(fixes.begin(), fixes.end(),
                                [&](const floor_fix& f) { return f.floor == config->floor; });
        if (fix == fixes.end()) fix = fixes.insert(fixes.end(), floor_fix{config->floor});
        const Eigen::Vector3d d = line_of_sight(*config->input, *entry.beacon);
        fix->normal += Eigen::Matrix3d::Identity() - d * d.transpose();
        ++fix->anchors;
    }
    const std::size_t needed = std::max<std::size_t>(context.coverage.min_anchors, 2);
    const floor_fix* best = nullptr;
    double best_condition = 0;
    bool current_fixes = false;
    for (const auto& fix : fixes) {
        if (fix.anchors < needed) continue;
        if (memory != nullptr && memory->known && fix.floor == memory->floor) current_fixes = true;
        const double condition = fix.condition();
        if (best == nullptr || condition > best_condition) {
            best = &fix;
            best_condition = condition;
        }
    }
    if (best == nullptr) return false;
    int chosen = best->floor;
    if (memory != nullptr) {
        if (!memory->known || !current_fixes) {
            memory->known = true;
            memory->floor = best->floor;
            memory->has_candidate = false;
        } else if (best->floor == memory->floor) {
            memory->has_candidate = false;
        } else if (!memory->has_candidate || memory->candidate != best->floor) {
            memory->has_candidate = true;
            memory->candidate = best->floor;
            memory->since_ms = context.now_ms;
        } else if (context.now_ms - memory->since_ms >= context.coverage.floor_switch_ms) {
            memory->floor = best->floor;
            memory->has_candidate = false;
        }
        chosen = memory->floor;
    }
    std::erase_if(context.entries, [&](const map_entry& entry) {
        const auto& config = context.configs[entry.anchor_index];
        return !config || config->floor != chosen;
    });
    context.floor = chosen;
    return true;
}

}  // namespace

bool gather_heard(const std::vector<anchor_ptr>& anchors, pass_context& context,
                  std::string_view tag, std::int64_t& expiry_ms, floor_memory* memory,
                  const heard_places* places) {
    auto& entries = context.entries;
    entries.clear();
    const std::int64_t max_age = context.coverage.max_age_ms;
    bool every_anchor = places == nullptr || places->size() == anchors.size();
    std::size_t configured = 0;
    std::int64_t oldest = kNever;
    const std::size_t count = places == nullptr ? anchors.size() : places->size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = places == nullptr ? k : (*places)[k].anchor;
        const BeaconAngles* beacon =
            places == nullptr ? beacon_of(*context.buffers, *anchors[i], tag)
                              : &context.buffers->beacons_of(*anchors[i])[(*places)[k].place];
        if (beacon == nullptr || beacon->beacon_angles.empty() ||
            context.now_ms - beacon->last_report_ms > max_age) {
            every_anchor = false;
            continue;
        }
        oldest = std::min(oldest, beacon->last_report_ms);
        const std::size_t first = context.first_of_mac[i];
        bool known = false;
        for (const auto& entry : entries) known = known || entry.anchor_index == first;
        if (known) continue;
        entries.push_back({first, beacon});
        if (context.configs[first]) ++configured;
    }
    expiry_ms = oldest == kNever ? kNever : oldest + max_age + 1;
    context.floor = 0;
    bool floor_seen = false;
    for (const auto& entry : entries) {
        const auto& config = context.configs[entry.anchor_index];
        if (!config) continue;
        if (!floor_seen) {
            floor_seen = true;
            context.floor = config->floor;
        } else if (config->floor != context.floor) {
            return choose_floor(context, memory);
        }
    }
    if (every_anchor && entries.size() == anchors.size()) return true;
    return configured >= context.coverage.min_anchors;
}

position_list heard_full_pass(const std::vector<anchor_ptr>& anchors, pass_context& context,
                              const std::shared_ptr<const report_debug>& debug) {
    position_list result;
    if (!context.any_configured()) return result;
    std::unordered_set<std::string_view> seen;
    for (const auto& anchor : anchors) {
        for (const auto& beacon : context.buffers->beacons_of(*anchor)) {
            if (!seen.insert(beacon.beacon_id).second) continue;
            std::int64_t expiry = kNever;
            if (!gather_heard(anchors, context, beacon.beacon_id, expiry)) continue;
            result.push_back(solve_entries(anchors, context, beacon.beacon_id, debug));
        }
    }
    return result;
}

void heard_cache::schedule(slot& target, std::size_t index) {
    if (target.expiry_ms >= target.scheduled_ms) return;
    target.scheduled_ms = target.expiry_ms;
    ageing.push_back({target.expiry_ms, index});
    std::push_heap(ageing.begin(), ageing.end(), std::greater<>());
}

void heard_cache::place(std::size_t index, std::uint64_t order) {
    slot& target = slots[index];
    if (target.record) {
        const auto old_at =
            std::lower_bound(located.begin(), located.end(), std::pair{target.order, index});
        list.moved(static_cast<std::size_t>(old_at - located.begin()));
        located.erase(old_at);
        const auto new_at =
            std::lower_bound(located.begin(), located.end(), std::pair{order, index});
        list.moved(static_cast<std::size_t>(new_at - located.begin()));
        located.insert(new_at, {order, index});
    }
    target.order = order;
}

void heard_cache::index_new_tags(const std::vector<anchor_ptr>& anchors,
                                 const pass_context& context) {
    indexed.resize(anchors.size(), 0);
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const auto& beacons = context.buffers->beacons_of(*anchors[i]);
        for (std::size_t place_at = indexed[i]; place_at < beacons.size(); ++place_at) {
            const std::string& tag = beacons[place_at].beacon_id;
            const std::uint64_t order = static_cast<std::uint64_t>(i) << 32 | place_at;
            auto found = slot_of.find(tag);
            if (found == slot_of.end()) {
                found = slot_of.emplace(tag, slots.size()).first;
                slots.push_back({tag, order, nullptr, nullptr, kNever, kNever, {}, {}, 0});
            } else if (order < slots[found->second].order) {
                place(found->second, order);
            }
            auto& heard = slots[found->second].heard;
            const heard_place at{static_cast<std::uint32_t>(i),
                                 static_cast<std::uint32_t>(place_at)};
            heard.insert(std::upper_bound(heard.begin(), heard.end(), at,
                                          [](const heard_place& a, const heard_place& b) {
                                              return a.anchor < b.anchor;
                                          }),
                         at);
            mark_due(found->second);
        }
        indexed[i] = beacons.size();
    }
}

void heard_cache::collect_aged(const pass_context& context) {
    while (!ageing.empty() && ageing.front().at_ms <= context.now_ms) {
        std::pop_heap(ageing.begin(), ageing.end(), std::greater<>());
        const age_entry entry = ageing.back();
        ageing.pop_back();
        slot& target = slots[entry.slot];
        if (entry.at_ms != target.scheduled_ms) continue;  // replaced by an earlier one
        target.scheduled_ms = kNever;
        if (target.expiry_ms <= context.now_ms) {
            mark_due(entry.slot);
        } else {
            schedule(target, entry.slot);
        }
    }
}

void heard_cache::solve(const std::vector<anchor_ptr>& anchors, pass_context& context,
                        std::size_t index, const std::shared_ptr<const report_debug>& debug,
                        solved_records* solved) {
    slot& target = slots[index];
    const bool was_located = target.record != nullptr;
    if (target.failure) --failures;
    target.failure = nullptr;
    std::shared_ptr<const position_result> record;
    try {
        if (gather_heard(anchors, context, target.tag, target.expiry_ms, &target.floor,
                         &target.heard)) {
            record = solve_entries(anchors, context, target.tag, debug);
        }
    } catch (...) {
        target.failure = std::current_exception();
        ++failures;
    }
    schedule(target, index);
    target.record = record;
    const bool is_located = record != nullptr;
    if (is_located && solved != nullptr) solved->push_back(record);
    if (!was_located && !is_located) return;
    const auto at =
        std::lower_bound(located.begin(), located.end(), std::pair{target.order, index});
    const auto place_at = static_cast<std::size_t>(at - located.begin());
    if (was_located == is_located) {
        list.changed(place_at);
        return;
    }
    list.moved(place_at);
    if (is_located) {
        located.insert(at, {target.order, index});
    } else {
        located.erase(at);
    }
}

position_list list_chunks::make(
    std::size_t size,
    const std::function<std::shared_ptr<const position_result>(std::size_t)>& record_at) {
    const std::size_t count = (size + position_list::kChunkSize - 1) / position_list::kChunkSize;
    chunks.resize(count);
    dirty.resize(count, true);
    for (std::size_t k = 0; k < count; ++k) {
        if (chunks[k] && !dirty[k] && k < dirty_from) continue;
        const std::size_t first = k * position_list::kChunkSize;
        const std::size_t last = std::min(size, first + position_list::kChunkSize);
        auto made = std::make_shared<position_list::chunk>();
        made->reserve(last - first);
        for (std::size_t i = first; i < last; ++i) made->push_back(record_at(i));
        chunks[k] = std::move(made);
        dirty[k] = false;
    }
    dirty_from = count;
    return position_list(chunks);
}

void heard_cache::forget(const std::unordered_set<std::string_view>& tags,
                         const std::vector<std::vector<std::size_t>>& removed) {
    static const std::vector<std::size_t> kNone;
    const auto removed_at = [&](std::size_t anchor) -> const std::vector<std::size_t>& {
        return anchor < removed.size() ? removed[anchor] : kNone;
    };
    const auto moved_place = [&](std::size_t anchor, std::size_t place_at) {
        return place_at - removed_before(removed_at(anchor), place_at);
    };
    constexpr std::size_t kGone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> new_index(slots.size(), kGone);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        if (tags.count(slots[k].tag) != 0) continue;
        new_index[k] = kept;
        slot& target = slots[k];
        for (auto& at : target.heard) {
            at.place = static_cast<std::uint32_t>(moved_place(at.anchor, at.place));
        }
        const std::uint64_t anchor = target.order >> 32;
        target.order = anchor << 32 | moved_place(anchor, target.order & 0xffffffffU);
        if (kept != k) slots[kept] = std::move(target);
        ++kept;
    }
    if (kept == slots.size() && std::all_of(removed.begin(), removed.end(),
                                            [](const auto& places) { return places.empty(); })) {
        return;
    }
    slots.resize(kept);
    // A place moves down with the others of its anchor, so the located stay in order.
    std::size_t write = 0;
    bool dropped = false;
    for (std::size_t i = 0; i < located.size(); ++i) {
        const std::size_t index = new_index[located[i].second];
        if (index == kGone) {
            if (!dropped) list.moved(write);
            dropped = true;
            continue;
        }
        located[write++] = {slots[index].order, index};
    }
    located.resize(write);
    std::erase_if(slot_of, [&](const auto& entry) { return new_index[entry.second] == kGone; });
    for (auto& entry : slot_of) entry.second = new_index[entry.second];
    for (std::size_t anchor = 0; anchor < indexed.size(); ++anchor) {
        indexed[anchor] = moved_place(anchor, indexed[anchor]);
    }
    std::erase_if(ageing, [&](const age_entry& entry) { return new_index[entry.slot] == kGone; });
    for (auto& entry : ageing) entry.slot = new_index[entry.slot];
    std::make_heap(ageing.begin(), ageing.end(), std::greater<>());
    failures = static_cast<std::size_t>(std::count_if(
        slots.begin(), slots.end(), [](const slot& s) { return s.failure != nullptr; }));
    due.clear();
}

position_list heard_cache::make_list() {
    return list.make(located.size(),
                     [this](std::size_t i) { return slots[located[i].second].record; });
}

}  // namespace app::calculation_detail
