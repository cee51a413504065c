#pragma once
// The position websocket "/ws/angles": switches direction finding on while clients are connected
// and streams the smoothed positions of the coordinate buffer about ten times a second.

#include <memory>

#include "app/streams/stream_clients.hpp"
#include "app/web_application.hpp"

namespace app {

// With stream clients of its own.
void register_angles_websocket(web_application& web);
// Sharing `streams` with the other position streams.
void register_angles_websocket(web_application& web, std::shared_ptr<stream_clients> streams);

}  // namespace app
