#pragma once
// What the history and zone endpoints share: the recorder (null while history is off) and the
// zones. Lives from start-up until the process ends.
#include <memory>

#include "app/history/history_recorder.hpp"
#include "app/web_application.hpp"
#include "app/zones/zone_service.hpp"

namespace app {

struct history_and_zones {
    std::unique_ptr<history_recorder> recorder;
    std::unique_ptr<zone_service> zones;
};

void register_history_routes(web_application& web, std::shared_ptr<history_and_zones> state);
void register_zone_routes(web_application& web, std::shared_ptr<history_and_zones> state);
void register_events_websocket(web_application& web);

}  // namespace app
