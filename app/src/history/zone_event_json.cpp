#include "app/history/zone_event_json.hpp"

namespace app {

nlohmann::ordered_json zone_event_json(const zone_event& event) {
    return {{"event", event.event}, {"zone", event.zone}, {"zone_name", event.zone_name},
            {"tag", event.tag},     {"time", event.time}, {"x", event.x},
            {"y", event.y}};
}

}  // namespace app
