#pragma once
// The track stream "/ws/tracks": at most ten messages a second, each the state of every current
// track (see tracks_service.hpp). Registered only when "tracking" is enabled in "config.json". Its
// clients count as stream clients: they keep direction finding on like the other streams'.

#include <memory>

#include "app/streams/stream_clients.hpp"
#include "app/web_application.hpp"

namespace app {

void register_tracks_websocket(web_application& web, std::shared_ptr<stream_clients> streams);

}  // namespace app
