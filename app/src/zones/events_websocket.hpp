#pragma once
// "/ws/events": the zone events of the server's subscribers (services.hpp) and the alerts
// starting and ending, as they happen.

#include "app/web_application.hpp"

namespace app {

void register_events_websocket(web_application& web);

}  // namespace app
