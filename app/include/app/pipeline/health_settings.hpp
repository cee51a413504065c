#pragma once
// The thresholds of the health figures and the bounds of the tag buffers, from "config.json":
//   "anchor_silent_s" (5): an anchor without a report for longer is "silent";
//   "tag_stale_s" (2) and "tag_lost_s" (30): a tag unheard for longer is "stale", then "lost";
//   "tag_forget_s" (3600): a tag lost for longer than this is forgotten (its buffers freed);
//   "max_tags" (10000): at most this many tags are kept; beyond it the one seen longest ago goes;
//   "max_scan_anchors" (64): a UDP or broker scan lists at most this many anchors;
//   "calibration_alert_deg" (3): an anchor whose mean bearing residual against the tracks is
//   further from zero than this many degrees is shown as "check alignment".
// Copied at start-up into the pipeline's health figures; the reading loop and the handlers read
// them at each use.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

namespace app {

struct health_thresholds {
    std::atomic<double> anchor_silent_s{5};
    std::atomic<double> tag_stale_s{2};
    std::atomic<double> tag_lost_s{30};
    std::atomic<double> tag_forget_s{3600};
    std::atomic<std::size_t> max_tags{10000};
    std::atomic<std::size_t> max_scan_anchors{64};
    std::atomic<double> calibration_alert_deg{3};
};

// Adds the settings with their defaults to a configuration object of the first start.
void add_default_health_settings(nlohmann::ordered_json& config);

// Copies the settings present in `config` into `settings` (an absent one gets its default).
// Throws std::runtime_error naming the key when one is not a positive number ("max_tags" and
// "max_scan_anchors": a positive whole number; "calibration_alert_deg": a positive number of
// degrees).
void copy_health_settings(const nlohmann::ordered_json& config, health_thresholds& settings);

}  // namespace app
