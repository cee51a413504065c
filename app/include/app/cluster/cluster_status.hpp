#pragma once
// The cluster's part of "/api/status" ("cluster") and of "/metrics" (aoa_cluster_*).

#include <string>

#include <nlohmann/json.hpp>

#include "app/cluster/cluster_role.hpp"
#include "app/web_application.hpp"

namespace app {

// The role's state with the reading loop's count of other partitions' reports.
cluster_state cluster_state_of(web_application& web);

// {"enabled", "name", "active", "since_ms", "takeovers", "sessions_lost", "last_error",
// "partitions", "max_partitions", "held_partitions", "reports_dropped"}.
nlohmann::ordered_json cluster_status(const cluster_state& state);

// The metrics in Prometheus' text format, to follow the server's others.
std::string cluster_metrics_text(const cluster_state& state);

}  // namespace app
