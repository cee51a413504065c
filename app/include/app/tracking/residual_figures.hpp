#pragma once
// Each anchor's bearing residuals against the tracks in "/api/status" and "/metrics", for the
// anchors of the list only (an anchor that left it leaves both at once). In the anchor's own
// terms: the azimuth and elevation it reported minus those under which the track sees it, in
// degrees, so a misaligned anchor shows as a mean away from zero and a noisy one as a spread.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tracking/anchor_residuals.hpp>

namespace app {

// Adds "residuals" to each record of `status["anchors"]` (by "mac"): {"bearings", "rejected",
// "azimuth_mean_deg", "azimuth_spread_deg", "elevation_mean_deg", "elevation_spread_deg"}, null
// for an anchor the tracker has no bearings of.
void add_residual_status(nlohmann::ordered_json& status,
                         const std::vector<tracking::anchor_figures>& figures);

// The same figures in the Prometheus text format for the anchors `macs` (each once).
std::string residual_metrics_text(const std::vector<tracking::anchor_figures>& figures,
                                  const std::vector<std::string>& macs);

}  // namespace app
