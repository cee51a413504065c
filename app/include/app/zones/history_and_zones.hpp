#pragma once
// Position history and zones in the server: the recorder and the zones follow the smoothed
// position feed, the zones' events go to the history, and their endpoints ("/api/history",
// "/api/history.csv", "/api/tags", "/api/events", "/api/zones", "/ws/events") are registered.
// Files, in the working folder: "history.sqlite" (with its WAL files) and "zones.json".

#include "app/web_application.hpp"

namespace app {

// Starts recording (when "history"."enabled") and zone following, and registers the endpoints.
// A history file that cannot be opened leaves history off with the error in the services'
// history status; positioning and zones go on.
void register_history_and_zones(web_application& web);

}  // namespace app
