#pragma once
// The anchors' health records published under aoa/<site>/anchors/<anchor>/status: each anchor's
// record of "/api/status" with its topic id in front.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/anchors/anchor_list.hpp"

namespace app {

// Pairs of (anchor MAC text, {"anchor": topic id, then the "/api/status" record}), one per anchor
// of `anchors` (`broker_link`: whether the broker link is on, for their "link").
using anchor_status_records = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
anchor_status_records current_anchor_statuses(const anchor_list& anchors, bool broker_link);

}  // namespace app
