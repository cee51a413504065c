#include "app/zones/zone_events.hpp"

#include <algorithm>

#include "app/logging.hpp"

namespace app {

std::uint64_t zone_event_subscribers::add(zone_event_subscriber subscriber) {
    thread_safety::mutex_lock lock(mutex_);
    entries_.emplace_back(next_id_, std::move(subscriber));
    return next_id_++;
}

void zone_event_subscribers::remove(std::uint64_t id) {
    thread_safety::mutex_lock lock(mutex_);
    std::erase_if(entries_, [id](const auto& entry) { return entry.first == id; });
}

void zone_event_subscribers::publish(const zone_event& event) const {
    thread_safety::mutex_lock lock(mutex_);
    for (const auto& [id, call] : entries_) {
        try {
            call(event);
        } catch (const std::exception& error) {
            console_logger("zones")->error("A zone event subscriber failed: {}", error.what());
        }
    }
}

}  // namespace app
