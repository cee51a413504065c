#pragma once
// "/v2/ws/socket": the hub's websocket. A client subscribes to "location_updates" (optionally
// with {"crs": "EPSG:4326"} and filters, see topic_payloads.hpp) or its GeoJSON form and receives
// each new list of the tags' locations, to "trackable_motions" for the trackables' locations, or
// to "fence_events" (or its GeoJSON form) and receives the FenceEvents from then on;
// "unsubscribe" ends a subscription.
// Errors carry the hub's codes (10000 unknown event, 10001 unknown topic, 10002 subscription
// failed, 10003 unsubscribe failed, 10005 invalid data).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <thread_safety/mutex.hpp>

#include "app/omlox/location_cache.hpp"
#include "app/omlox/object_store.hpp"
#include "app/streams/stream_clients.hpp"
#include "app/web_application.hpp"

namespace app::omlox {

// The newest FenceEvents, numbered from 0 (any thread); the oldest go past kSize.
class fence_event_ring {
  public:
    static constexpr std::size_t kSize = 4096;
    void push(nlohmann::ordered_json event);
    std::uint64_t end() const;
    // The events from number `from` on (at most `most`), and the number after the last one.
    std::pair<std::vector<nlohmann::ordered_json>, std::uint64_t> from(std::uint64_t from,
                                                                       std::size_t most) const;

  private:
    mutable thread_safety::mutex mutex_;
    std::deque<nlohmann::ordered_json> events_ GUARDED_BY(mutex_);
    std::uint64_t end_ GUARDED_BY(mutex_) = 0;
};

// The hub's stores the websocket reads.
struct hub_stores {
    std::shared_ptr<const object_store> zones;
    std::shared_ptr<const object_store> trackables;
    // The fences, those of the zones of "/api/zones" among them.
    std::function<std::vector<nlohmann::ordered_json>()> fences;
};

// Each connected client counts among `streams` (direction finding stays on meanwhile).
void register_hub_websocket(web_application& web, std::shared_ptr<const location_cache> locations,
                            hub_stores stores, std::shared_ptr<stream_clients> streams,
                            std::shared_ptr<const fence_event_ring> fence_events);

}  // namespace app::omlox
