#pragma once
// The anchors' health records published under aoa/<site>/anchors/<anchor>/status: each anchor's
// record of "/api/status" with its topic id in front.

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

class pipeline;

// Pairs of (anchor MAC text, {"anchor": topic id, then the "/api/status" record}), one per anchor
// of `state`'s list, with the link and the thresholds of `state`.
using anchor_status_records = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
anchor_status_records current_anchor_statuses(const pipeline& state);

}  // namespace app
