#include <tracking/tracker.hpp>

#include <algorithm>

namespace tracking {

fix_outcome tracker::add(const std::string& tag, const position_fix& fix) {
    auto found = tracks_.find(tag);
    if (found == tracks_.end()) found = tracks_.emplace(tag, track(settings_)).first;
    const fix_outcome outcome = found->second.add(fix);
    switch (outcome) {
        case fix_outcome::started:
        case fix_outcome::accepted:
            ++counts_.accepted;
            break;
        case fix_outcome::rejected:
            ++counts_.rejected;
            break;
        case fix_outcome::restarted:
            ++counts_.restarted;
            break;
        case fix_outcome::invalid:
            ++counts_.invalid;
            break;
    }
    return outcome;
}

std::vector<tag_track> tracker::states(std::int64_t now_ms) {
    std::vector<tag_track> out;
    for (auto it = tracks_.begin(); it != tracks_.end();) {
        const track& t = it->second;
        const double silent = static_cast<double>(now_ms - t.last_fix_ms());
        if (!t.started() || silent > settings_.forget_ms) {
            it = tracks_.erase(it);
            continue;
        }
        if (silent <= settings_.stale_ms) out.push_back({it->first, t.state_at(now_ms)});
        ++it;
    }
    std::sort(out.begin(), out.end(),
              [](const tag_track& a, const tag_track& b) { return a.tag < b.tag; });
    return out;
}

}  // namespace tracking
