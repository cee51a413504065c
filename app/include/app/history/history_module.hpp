#pragma once
// Position history and zones in the server: the recorder and the zones follow the smoothed
// position feed, and their endpoints ("/api/history", "/api/history.csv", "/api/tags",
// "/api/events", "/api/zones", "/ws/events") are registered. Files, in the working folder:
// "history.sqlite" (with its WAL files) and "zones.json".

#include <nlohmann/json.hpp>

#include "app/history/history_recorder.hpp"
#include "app/web_application.hpp"

namespace app {

inline constexpr const char* HISTORY_FILE = "history.sqlite";

// The "history" settings of `config`; a setting that is missing or not a valid value keeps its
// default (and is logged).
history_settings history_settings_from(const nlohmann::ordered_json& config);

// Starts recording (when "history"."enabled") and zone following, and registers the endpoints.
// A history file that cannot be opened leaves history off with the error in history_status();
// positioning and zones go on.
void register_history_and_zones(web_application& web);

}  // namespace app
