#pragma once
// Where the anchors' health records published under aoa/<site>/anchors/<anchor>/status come from.
// By default a record made from the anchor list; the operations view of each anchor replaces it
// through set_anchor_status_source when it is available.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

// Pairs of (anchor MAC text, health record), one per anchor in use.
using anchor_status_records = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
using anchor_status_source = std::function<anchor_status_records()>;

void set_anchor_status_source(anchor_status_source source);
anchor_status_records current_anchor_statuses();

// The default: {"anchor", "mac", "link" ("serial", "udp" or "mqtt"), "port", "configured"}.
anchor_status_records anchor_statuses_from_list();

}  // namespace app
