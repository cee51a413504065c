#pragma once
// The topics under aoa/<site>/ and the payloads published there (documented in the README, with a
// JSON Schema per payload in docs/mqtt/). Anchor ids in topics are their 12 characters without
// separators, as the anchors write them in their reports.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/pipeline/lean_positions.hpp"

#include "app/time_text/iso_utc.hpp"

namespace app {

std::string topic_anchor_id(std::string_view mac);

// The longest site, server name or tag id that becomes one topic level, in bytes.
inline constexpr std::size_t kMaxTopicLevel = 64;
// Whether outside text (a tag id, a site, a server name) may be one topic level: 1 to
// kMaxTopicLevel bytes of UTF-8 without '/', '+', '#' and control characters. Anything else
// would add levels, act as a wildcard, collide with another id at a NUL or make the publish fail.
bool topic_level_allowed(std::string_view text);

std::string positions_topic(std::string_view site, std::string_view tag);
std::string omlox_topic(std::string_view site, std::string_view tag);
std::string angles_topic(std::string_view site, std::string_view anchor_mac, std::string_view tag);
std::string anchor_status_topic(std::string_view site, std::string_view anchor_mac);
// Each server's own retained status: aoa/<site>/server/<server name>/status.
std::string server_status_topic(std::string_view site, std::string_view server_name);
// The filter of the report lines gateways publish (aoa/<site>/reports/<anchor>).
std::string reports_filter(std::string_view site);

// {"tag", "x", "y", "z", "time", "anchors"} as "/ws/positions" sends it.
nlohmann::ordered_json position_payload(const lean_position& position);
// The same position as the Location object "/v2" answers for it, in the plan's local frame (its
// "source" the floor plan's zone), sent at `sent_ms`.
nlohmann::ordered_json omlox_payload(const lean_position& position, std::int64_t sent_ms);
// One anchor's filtered angles for one tag, degrees.
nlohmann::ordered_json angle_payload(std::string_view tag, std::string_view anchor_mac,
                                     double azimuth, double elevation, std::int64_t time_ms);
// {"status": "online"/"offline", "server", "version", "start_time" (UTC text), "start_time_ms"}.
nlohmann::ordered_json server_status_payload(bool online, std::string_view server_name,
                                             std::string_view version, std::int64_t start_time_ms);

}  // namespace app
