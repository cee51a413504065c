#pragma once
// The cluster's part of "/api/status" ("cluster") and of "/metrics" (aoa_cluster_*).

#include <string>

#include <nlohmann/json.hpp>

#include "app/cluster/cluster_role.hpp"

namespace app {

// {"enabled", "name", "active", "since_ms", "takeovers", "sessions_lost", "last_error"}.
nlohmann::ordered_json cluster_status(const cluster_state& state);

// The metrics in Prometheus' text format, to follow the server's others.
std::string cluster_metrics_text(const cluster_state& state);

}  // namespace app
