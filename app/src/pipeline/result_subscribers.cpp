#include "app/pipeline/result_subscribers.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string>

namespace app {

std::uint64_t result_subscribers::add(result_subscriber subscriber) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    entries_.push_back({id, std::move(subscriber)});
    return id;
}

void result_subscribers::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const entry& e) { return e.id == id; });
}

bool result_subscribers::empty() const {
    std::lock_guard lock(mutex_);
    return entries_.empty();
}

void result_subscribers::publish(const result_update& update) const {
    // Held while calling, so that a removed subscriber is never called after remove() returns;
    // subscribers only copy pointers and hand them on, so the hold is short.
    std::lock_guard lock(mutex_);
    for (const auto& subscriber : entries_) {
        try {
            subscriber.call(update);
        } catch (const std::exception& error) {
            std::cout << std::string("result subscriber: ") + error.what() + "\n" << std::flush;
        }
    }
}

}  // namespace app
