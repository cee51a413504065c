#pragma once
// Where zone enter/exit events go: the history's events table, the "/ws/events" clients and any
// other consumer (the MQTT events topic) register at start-up with the server's subscribers
// (services.hpp). Subscribers are called on the position feed's thread and must return at once
// (copy the event, hand it to a thread of their own).

#include <cstdint>
#include <functional>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/history/history_store.hpp"

namespace app {

using zone_event_subscriber = std::function<void(const zone_event&)>;

class zone_event_subscribers {
  public:
    std::uint64_t add(zone_event_subscriber subscriber);
    // After it returns, `id`'s subscriber is not called any more.
    void remove(std::uint64_t id);
    // Calls every subscriber in the order added; one that throws does not stop the others.
    void publish(const zone_event& event) const;

  private:
    mutable thread_safety::mutex mutex_;
    std::vector<std::pair<std::uint64_t, zone_event_subscriber>> entries_ GUARDED_BY(mutex_);
    std::uint64_t next_id_ GUARDED_BY(mutex_) = 1;
};

}  // namespace app
