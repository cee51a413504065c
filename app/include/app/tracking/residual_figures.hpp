#pragma once
// Each anchor's bearing residuals against the tracks in "/api/status" and "/metrics", for the
// anchors of the list only (an anchor that left it leaves both at once). In the anchor's own
// terms: the azimuth and elevation it reported minus those under which the track sees it, in
// degrees, so a misaligned anchor shows as a mean away from zero and a noisy one as a spread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tracking/anchor_residuals.hpp>

namespace app {

// An anchor's means are judged only once the tracks took this many of its bearings: fewer leave
// a mean that a few reflections or one badly placed tag can move by degrees.
inline constexpr std::uint64_t kAlignmentMinBearings = 100;

enum class alignment { unknown, ok, check };

// "check" when the anchor's mean azimuth or elevation residual (degrees, either sign) is further
// from zero than `alert_deg` ("calibration_alert_deg"), "ok" when both are within, "unknown" with
// fewer than kAlignmentMinBearings bearings.
alignment alignment_of(std::uint64_t bearings, double azimuth_mean_deg, double elevation_mean_deg,
                       double alert_deg);

// Adds "residuals" to each record of `status["anchors"]` (by "mac"): {"bearings", "rejected",
// "azimuth_mean_deg", "azimuth_spread_deg", "elevation_mean_deg", "elevation_spread_deg"}, null
// for an anchor the tracker has no bearings of; and "alignment": "check alignment", "ok", or null
// while the anchor has too few bearings to tell.
void add_residual_status(nlohmann::ordered_json& status,
                         const std::vector<tracking::anchor_figures>& figures, double alert_deg);

// The same figures in the Prometheus text format for the anchors `macs` (each once), with
// aoa_anchor_misaligned (1 or 0) for those with enough bearings to tell.
std::string residual_metrics_text(const std::vector<tracking::anchor_figures>& figures,
                                  const std::vector<std::string>& macs, double alert_deg);

}  // namespace app
