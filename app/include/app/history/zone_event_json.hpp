#pragma once
// The JSON form of a zone event, as "/api/events" and "/ws/events" send it.

#include <nlohmann/json.hpp>

#include "app/history/history_store.hpp"

namespace app {

// {"event", "zone", "zone_name", "tag", "time", "x", "y"}.
nlohmann::ordered_json zone_event_json(const zone_event& event);

}  // namespace app
