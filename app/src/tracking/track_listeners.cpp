#include "app/tracking/track_listeners.hpp"

#include <exception>
#include <iostream>
#include <string>

namespace app {

std::uint64_t track_listeners::add(track_listener listener) {
    thread_safety::mutex_lock lock(mutex_);
    const std::uint64_t id = next_id_++;
    entries_.emplace_back(id, std::move(listener));
    return id;
}

void track_listeners::remove(std::uint64_t id) {
    thread_safety::mutex_lock lock(mutex_);
    std::erase_if(entries_, [id](const auto& e) { return e.first == id; });
}

void track_listeners::publish(const std::vector<tracking::tag_track>& tracks) const {
    // Held while calling, so that a removed listener is never called after remove() returns.
    thread_safety::mutex_lock lock(mutex_);
    for (const auto& [id, call] : entries_) {
        try {
            call(tracks);
        } catch (const std::exception& error) {
            std::cout << std::string("track listener: ") + error.what() + "\n" << std::flush;
        }
    }
}

}  // namespace app
