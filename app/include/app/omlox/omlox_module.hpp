#pragma once
// The hub API under "/v2": every tag as a location provider with its newest smoothed position,
// the hub's zones (the floor plan's among them, tied to WGS84 by ground control points) and
// trackables. Registered at start-up; the web application keeps its listener until shutdown.

#include <memory>

#include "app/streams/stream_clients.hpp"
#include "app/web_application.hpp"

namespace app {

// A client of "/v2/ws/socket" counts among `streams`.
void register_omlox(web_application& web, std::shared_ptr<stream_clients> streams);

}  // namespace app
