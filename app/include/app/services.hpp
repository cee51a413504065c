#pragma once
// Where the services made at start-up meet besides the pipeline: the tracked-position listeners,
// the zone-event subscribers, the history's status and the alerts. One per server, made with the
// web application (or by a test) and handed by reference; nothing of it lives at namespace scope.

#include "app/alerts/alerts.hpp"
#include "app/cluster/cluster_role.hpp"
#include "app/history/history_status.hpp"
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
    // The active alerts, for "/api/alerts", "/metrics" and "/ws/events" (see alerts.hpp).
    alert_board alerts;
};

}  // namespace app
