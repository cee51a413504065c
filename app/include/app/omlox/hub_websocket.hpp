#pragma once
// "/v2/ws/socket": the hub's websocket. A client subscribes to "location_updates" (optionally
// with {"crs": "EPSG:4326"}) and receives each new list of the tags' locations; "unsubscribe"
// ends a subscription. Errors carry the hub's codes (10000 unknown event, 10001 unknown topic,
// 10002 subscription failed, 10003 unsubscribe failed, 10005 invalid data).

#include <memory>

#include "app/omlox/location_cache.hpp"
#include "app/omlox/object_store.hpp"
#include "app/streams/stream_clients.hpp"
#include "app/web_application.hpp"

namespace app::omlox {

// Each connected client counts among `streams` (direction finding stays on meanwhile).
void register_hub_websocket(web_application& web, std::shared_ptr<const location_cache> locations,
                            std::shared_ptr<const object_store> zones,
                            std::shared_ptr<stream_clients> streams);

}  // namespace app::omlox
