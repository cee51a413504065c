#include <tracking/tracker.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tracking {

tracker::tracker(tracker_settings settings)
    : settings_(settings),
      gate2_(settings.gate_sigma * settings.gate_sigma),
      residuals_(settings.bearing_sigma_deg) {}

tracker::entry& tracker::entry_of(std::string_view tag) {
    auto found = tracks_.find(tag);
    if (found != tracks_.end()) return found->second;
    if (tracks_.size() >= std::max<std::size_t>(settings_.max_tracks, 1)) {
        // A 32nd at a time, the ones heard longest ago, so that a stream of new ids does not
        // cost a scan per bearing.
        std::vector<std::int64_t> times;
        times.reserve(tracks_.size());
        for (const auto& [tag_id, e] : tracks_) times.push_back(e.last_ms);
        const std::size_t count = std::max<std::size_t>(tracks_.size() / 32, 1);
        std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(count - 1),
                         times.end());
        const std::int64_t cut = times[count - 1];
        std::size_t removed = 0;
        for (auto it = tracks_.begin(); it != tracks_.end() && removed < count;) {
            if (it->second.last_ms <= cut) {
                it = tracks_.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
        counts_.evicted += removed;
    }
    return tracks_.emplace(std::string(tag), entry{}).first->second;
}

void tracker::start(entry& e, const start_point& at, const bearing& b) {
    e.filter.start(at, b.time_ms, settings_);
    e.started = true;
    e.accepted_ms = b.time_ms;
    e.rejections_in_row = 0;
}

bearing_outcome tracker::add(std::string_view tag, const bearing& b, const start_point* start) {
    if (b.sight == nullptr || !std::isfinite(b.sight->lm.phi) ||
        !std::isfinite(b.sight->lm.theta)) {
        ++counts_.unusable;
        return bearing_outcome::unusable;
    }
    entry& e = entry_of(tag);
    e.last_ms = std::max(e.last_ms, b.time_ms);
    if (b.tag_floor) {
        if (e.started && *b.tag_floor != e.floor) e.started = false;
        e.floor = *b.tag_floor;
    }
    if (e.started && b.floor != e.floor) {
        ++counts_.unusable;
        return bearing_outcome::unusable;
    }
    bearing_outcome outcome = bearing_outcome::accepted;
    if (!e.started) {
        if (start == nullptr) {
            ++counts_.waiting;
            return bearing_outcome::waiting;
        }
        this->start(e, *start, b);
        outcome = bearing_outcome::started;
    }
    e.filter.predict_to(b.time_ms, settings_);
    anchor_residuals::entry& anchor = residuals_.of(b.anchor_id, b.time_ms);
    bearing_fit fit;
    const bool taken = e.filter.update(*b.sight, anchor.noise_phi + b.extra_variance_phi,
                                       anchor.noise_theta + b.extra_variance_theta, gate2_, fit);
    residuals_.note(anchor, fit, taken);
    if (taken) {
        e.accepted_ms = b.time_ms;
        e.rejections_in_row = 0;
        if (outcome == bearing_outcome::accepted) ++counts_.accepted;
        return outcome;
    }
    if (!fit.usable) {
        ++counts_.unusable;
        return bearing_outcome::unusable;
    }
    ++counts_.rejected;
    ++e.rejections_in_row;
    if (start != nullptr && e.rejections_in_row >= settings_.rejections_to_restart &&
        static_cast<double>(b.time_ms - e.accepted_ms) >= settings_.restart_ms) {
        this->start(e, *start, b);
        ++counts_.restarted;
        return bearing_outcome::restarted;
    }
    return bearing_outcome::rejected;
}

void tracker::forget(std::string_view tag) {
    if (const auto found = tracks_.find(tag); found != tracks_.end()) tracks_.erase(found);
}

std::vector<track_snapshot> tracker::snapshots(std::int64_t now_ms) {
    std::vector<track_snapshot> out;
    out.reserve(tracks_.size());
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        const entry& e = it->second;
        const double silent = static_cast<double>(now_ms - e.last_ms);
        if (silent > settings_.forget_ms) {
            it = tracks_.erase(it);
            continue;
        }
        if (e.started && silent <= settings_.stale_ms) {
            track_snapshot s = e.filter.snapshot(settings_);
            s.tag = it->first;
            s.floor = e.floor;
            out.push_back(std::move(s));
        }
        ++it;
    }
    residuals_.forget_silent(now_ms, settings_.forget_ms);
    std::sort(out.begin(), out.end(),
              [](const track_snapshot& a, const track_snapshot& b) { return a.tag < b.tag; });
    return out;
}

std::vector<tag_track> tracker::states(std::int64_t now_ms) {
    std::vector<tag_track> out;
    for (const auto& s : snapshots(now_ms)) out.push_back({s.tag, state_at(s, now_ms)});
    return out;
}

}  // namespace tracking
