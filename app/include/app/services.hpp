#pragma once
// Where the services made at start-up meet besides the pipeline: the tracked-position listeners,
// the zone-event subscribers, the history's status, the alerts and the hub's pushing. One per
// server, made with the web application (or by a test) and handed by reference; nothing of it lives
// at namespace scope.

#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/alerts/alerts.hpp"
#include "app/cluster/cluster_role.hpp"
#include "app/history/history_status.hpp"
#include "app/omlox/push_figures.hpp"
#include "app/tracking/track_figures.hpp"
#include "app/tracking/track_listeners.hpp"
#include "app/zones/zone_events.hpp"

namespace app {

struct services {
    // The tracker's states for consumers besides "/ws/tracks" (see track_listeners.hpp).
    track_listeners tracked_positions;
    // Each anchor's bearing residuals against the tracks, for "/api/status" and "/metrics".
    track_figures tracking;
    // Zone enter and exit events for the history, "/ws/events" and others (see zone_events.hpp).
    zone_event_subscribers zone_events;
    // The history recorder's figures for "/api/status" and "/metrics".
    app::history_status history;
    // Whether this server publishes positions and writes history (one of a site's servers).
    cluster_role cluster;
    // The zones of "/api/zones" as zone_json() writes them, for the hub API's view of them as
    // fences; set by the zones' start-up (an empty list before, and once the zones have ended).
    std::function<std::vector<nlohmann::ordered_json>()> site_zones;
    // What pushing locations to another hub has done, for "/api/status" and "/metrics".
    omlox::push_figures omlox_push;
    // The active alerts, for "/api/alerts", "/metrics" and "/ws/events" (see alerts.hpp).
    alert_board alerts;
};

}  // namespace app
