#include "app/omlox/location_cache.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

namespace app::omlox {

void location_cache::update(const lean_position_list& list) {
    if (!list) return;
    const auto previous = all();
    std::unordered_map<std::string_view, const tag_location*> before;
    before.reserve(previous->size());
    for (const auto& entry : *previous) before.emplace(entry.position.tag, &entry);
    auto next = std::make_shared<std::vector<tag_location>>();
    next->reserve(list->size());
    for (const auto& position : *list) {
        tag_location entry{position, std::nullopt};
        if (const auto found = before.find(position.tag); found != before.end()) {
            const auto& old = found->second->position;
            entry.speed = found->second->speed;
            if (position.time > old.time) {
                const double seconds = static_cast<double>(position.time - old.time) / 1000.0;
                entry.speed = std::hypot(position.x - old.x, position.y - old.y) / seconds;
            }
        }
        next->push_back(std::move(entry));
    }
    thread_safety::mutex_lock lock(mutex_);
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
