#include "mqtt_link/outgoing_queue.hpp"

#include <algorithm>

namespace mqtt_link {

outgoing_queue::outgoing_queue(std::size_t capacity)
    : capacity_(std::max<std::size_t>(1, capacity)) {}

void outgoing_queue::push(message item) {
    const std::size_t level = static_cast<std::size_t>(std::clamp(item.qos, 0, 2));
    std::lock_guard lock(mutex_);
    auto& queue = levels_[level];
    if (queue.size() >= capacity_) {
        const auto oldest_position =
            std::find_if(queue.begin(), queue.end(),
                         [](const entry& waiting) { return waiting.item.droppable; });
        queue.erase(oldest_position != queue.end() ? oldest_position : queue.begin());
        ++dropped_;
    }
    queue.push_back({next_sequence_++, std::move(item)});
}

std::optional<message> outgoing_queue::pop() {
    std::lock_guard lock(mutex_);
    std::deque<entry>* oldest = nullptr;
    for (auto& queue : levels_) {
        if (queue.empty()) continue;
        if (oldest == nullptr || queue.front().sequence < oldest->front().sequence) oldest = &queue;
    }
    if (oldest == nullptr) return std::nullopt;
    message item = std::move(oldest->front().item);
    oldest->pop_front();
    return item;
}

std::size_t outgoing_queue::size() const {
    std::lock_guard lock(mutex_);
    return levels_[0].size() + levels_[1].size() + levels_[2].size();
}

std::uint64_t outgoing_queue::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace mqtt_link
