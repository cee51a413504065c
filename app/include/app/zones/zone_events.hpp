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
#include "app/subscriber_list.hpp"

namespace app {

using zone_event_subscriber = std::function<void(const zone_event&)>;

class zone_event_subscribers : public subscriber_list<zone_event> {
  public:
    zone_event_subscribers() : subscriber_list("zones", "zone event") {}
};

}  // namespace app
