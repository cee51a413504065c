#pragma once
// The health figures of the running server, as the "/api/status" answer and as the states that
// "/metrics" reports too. Built from the pipeline's health figures (pipeline/health_figures.hpp),
// its anchor list and the reading loop's published tag snapshot; safe on any thread, and holds no
// lock the reading loop waits for.

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/anchors/anchor.hpp"
#include "app/history/history_status.hpp"
#include "app/pipeline/health_settings.hpp"

namespace app {

class pipeline;

// One anchor's record of "/api/status": "mac", "port", "link" ("serial", or for an anchor without a
// channel "mqtt" while the `broker_link` is on, else "udp"), "configured", "reports_per_s",
// "last_report_ms_ago", "parse_errors", "state".
nlohmann::ordered_json anchor_status(const Anchor& anchor, bool broker_link,
                                     const health_thresholds& settings, std::int64_t now_ms);

// "online", "silent" ("anchor_silent_s" without a report, or none yet) or "gone" (its serial
// channel failed at the last read).
std::string_view anchor_state(const Anchor& anchor, const health_thresholds& settings,
                              std::int64_t now_ms);

// "live", "stale" (unheard for longer than "tag_stale_s") or "lost" (longer than "tag_lost_s").
std::string_view tag_state(const health_thresholds& settings, std::int64_t last_seen_ms,
                           std::int64_t now_ms);

// The server's version, mode and link, its uptime and its counts.
nlohmann::ordered_json server_status(const pipeline& state, const history_counters& history,
                                     std::int64_t now_ms);

// The history recorder's figures: "recording", "rows_written", "rows_dropped" (the queue was
// full), "rows_failed" (lost with a failed write), "write_errors", "rows_pruned", "last_error"
// (null when none).
nlohmann::ordered_json history_figures(const history_counters& history);

// {"anchors": [...], "tags": [...], "server": {...}}; tags in the order of their ids.
nlohmann::ordered_json health_status(const pipeline& state, const history_counters& history,
                                     std::int64_t now_ms);

// Datagrams the UDP receiver lost (0 without a receiver).
std::uint64_t udp_reports_dropped(const pipeline& state);

}  // namespace app
