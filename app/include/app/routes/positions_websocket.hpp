#pragma once
// The lean position stream "/ws/positions" for applications: at most ten messages a second, each
// holding only the tags whose smoothed position changed since the client's previous message.
// Its clients count as stream clients: they keep direction finding on like "/ws/angles" clients.

#include <memory>

#include "app/streams/stream_clients.hpp"
#include "app/web_application.hpp"

namespace app {

void register_positions_websocket(web_application& web, std::shared_ptr<stream_clients> streams);

}  // namespace app
