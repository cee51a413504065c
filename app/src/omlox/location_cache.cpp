#include "app/omlox/location_cache.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

namespace app::omlox {

std::optional<double> plan_course(double dx, double dy, double seconds) {
    if (!(seconds > 0) || std::hypot(dx, dy) / seconds < kMovingSpeed) return std::nullopt;
    double degrees = std::atan2(dx, dy) * 180.0 / M_PI;
    if (degrees < 0) degrees += 360.0;
    if (degrees >= 360.0) degrees = 0;
    return degrees;
}

location_extras extras_of(const tag_location& entry, std::int64_t sent_ms) {
    location_extras extras;
    extras.speed = entry.speed;
    extras.accuracy = entry.accuracy;
    extras.course = entry.course;
    extras.sent_ms = sent_ms;
    return extras;
}

void location_cache::update_motion(const std::vector<tracking::tag_track>& tracks) {
    std::unordered_map<std::string, motion> next;
    next.reserve(tracks.size());
    for (const auto& track : tracks) {
        next.emplace(track.tag, motion{track.state.accuracy,
                                       plan_course(track.state.vx, track.state.vy, 1.0)});
    }
    thread_safety::mutex_lock lock(mutex_);
    motions_ = std::move(next);
}

void location_cache::update(const lean_position_list& list) {
    if (!list) return;
    const auto previous = all();
    std::unordered_map<std::string_view, const tag_location*> before;
    before.reserve(previous->size());
    for (const auto& entry : *previous) before.emplace(entry.position.tag, &entry);
    auto next = std::make_shared<std::vector<tag_location>>();
    next->reserve(list->size());
    for (const auto& position : *list) {
        tag_location entry;
        entry.position = position;
        if (const auto found = before.find(position.tag); found != before.end()) {
            const auto& old = found->second->position;
            entry.speed = found->second->speed;
            entry.course = found->second->course;
            if (position.time > old.time) {
                const double seconds = static_cast<double>(position.time - old.time) / 1000.0;
                entry.speed = std::hypot(position.x - old.x, position.y - old.y) / seconds;
                entry.course = plan_course(position.x - old.x, position.y - old.y, seconds);
            }
        }
        next->push_back(std::move(entry));
    }
    thread_safety::mutex_lock lock(mutex_);
    for (auto& entry : *next) {
        const auto found = motions_.find(entry.position.tag);
        if (found == motions_.end()) continue;
        entry.accuracy = found->second.accuracy;
        entry.course = found->second.course;
    }
    newest_ = std::move(next);
    ++generation_;
}

std::uint64_t location_cache::generation() const {
    thread_safety::mutex_lock lock(mutex_);
    return generation_;
}

std::shared_ptr<const std::vector<tag_location>> location_cache::all() const {
    thread_safety::mutex_lock lock(mutex_);
    return newest_;
}

std::optional<tag_location> location_cache::find(std::string_view tag) const {
    const auto list = all();
    for (const auto& entry : *list) {
        if (entry.position.tag == tag) return entry;
    }
    return std::nullopt;
}

}  // namespace app::omlox
