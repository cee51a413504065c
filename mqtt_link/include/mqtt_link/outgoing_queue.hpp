#pragma once
// The messages waiting for the broker, bounded per QoS level: when a level's queue is full, its
// oldest position (a message marked `droppable`) makes room, or else its oldest message; every
// message dropped is counted. Thread-safe: producers never wait on the broker.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace mqtt_link {

struct message {
    std::string topic;
    std::string payload;
    int qos = 0;  // 0, 1 or 2
    bool retain = false;
    // Superseded by a later message of the same kind (positions): the first to go when full.
    bool droppable = false;
};

class outgoing_queue {
  public:
    // `capacity` messages per QoS level.
    explicit outgoing_queue(std::size_t capacity);

    void push(message item);
    // The oldest message of all levels, or nothing when every queue is empty.
    std::optional<message> pop();

    std::size_t size() const;
    std::uint64_t dropped() const;
    std::size_t capacity() const { return capacity_; }

  private:
    struct entry {
        std::uint64_t sequence;
        message item;
    };
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::array<std::deque<entry>, 3> levels_;
    std::uint64_t next_sequence_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace mqtt_link
