#include "app/omlox/fence_events.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/mqtt/mqtt_topics.hpp"
#include "app/omlox/object_store.hpp"
#include "app/omlox/omlox_objects.hpp"

namespace app::omlox {
namespace {

using ordered = nlohmann::ordered_json;

double number_or(const nlohmann::json& fence, const char* key, double fallback) {
    const auto found = fence.find(key);
    return found != fence.end() && found->is_number() ? found->get<double>() : fallback;
}

// Metres from p to the segment a-b.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

ordered fence_event(const nlohmann::json& fence, const std::string& tag, const char* type,
                    std::int64_t entry_ms, std::optional<std::int64_t> exit_ms) {
    ordered event{{"id", new_uuid()},
                  {"fence_id", fence.at("id")},
                  {"event_type", type},
                  {"provider_id", tag},
                  {"entry_time", iso_utc(entry_ms)}};
    if (exit_ms) event["exit_time"] = iso_utc(*exit_ms);
    if (fence.contains("foreign_id")) event["foreign_id"] = fence["foreign_id"];
    if (fence.contains("properties")) event["properties"] = fence["properties"];
    return event;
}

}  // namespace

std::optional<double> distance_to_fence(const nlohmann::json& fence, const plan_transform* wgs84,
                                        double x, double y) {
    const bool local = fence.value("crs", "EPSG:4326") == "local";
    if (local && fence.value("zone_id", "") != kPlanZoneId) return std::nullopt;
    if (!local && !wgs84) return std::nullopt;
    const auto to_plan = [&](const nlohmann::json& position) {
        const double a = position[0].get<double>();
        const double b = position[1].get<double>();
        return local ? std::array<double, 2>{a, b} : wgs84->to_plan(a, b);
    };
    const auto& region = fence.at("region");
    if (region.value("type", "") == "Point") {
        const auto centre = to_plan(region.at("coordinates"));
        const double radius = number_or(fence, "radius", 0);
        return std::max(0.0, std::hypot(x - centre[0], y - centre[1]) - radius);
    }
    // The outer ring; holes are not taken into account.
    std::vector<std::array<double, 2>> ring;
    for (const auto& position : region.at("coordinates").at(0)) ring.push_back(to_plan(position));
    bool inside = false;
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const auto& a = ring[i];
        const auto& b = ring[j];
        if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0]) {
            inside = !inside;
        }
        nearest = std::min(nearest, segment_distance(x, y, a[0], a[1], b[0], b[1]));
    }
    return inside ? 0.0 : nearest;
}

std::vector<ordered> fence_tracker::update(const std::vector<ordered>& fences,
                                           const plan_transform* wgs84,
                                           const std::vector<tag_location>& positions,
                                           std::int64_t now_ms) {
    std::vector<ordered> events;
    std::set<std::pair<std::string, std::string>> present;
    for (const auto& fence : fences) {
        const std::string fence_id = fence.at("id");
        const double tolerance = std::max(0.0, number_or(fence, "exit_tolerance", 0));
        const double tolerance_timeout = number_or(fence, "tolerance_timeout", -1);
        const double exit_delay = std::max(0.0, number_or(fence, "exit_delay", 0));
        const double timeout = number_or(fence, "timeout", -1);
        for (const auto& entry : positions) {
            const auto& p = entry.position;
            const auto distance = distance_to_fence(fence, wgs84, p.x, p.y);
            if (!distance) continue;
            const auto key = std::make_pair(fence_id, p.tag);
            const auto state = inside_.find(key);
            const bool stale = timeout >= 0 && now_ms - p.time >= timeout;
            if (state == inside_.end()) {
                if (*distance == 0 && !stale) {
                    inside_.emplace(key, inside_state{p.time, std::nullopt, std::nullopt});
                    present.insert(key);
                    events.push_back(fence_event(fence, p.tag, "region_entry", p.time, {}));
                }
                continue;
            }
            auto& held = state->second;
            bool leaves = stale;
            if (*distance == 0) {
                held.beyond_since.reset();
                held.tolerated_since.reset();
            } else if (*distance <= tolerance) {
                held.beyond_since.reset();
                if (!held.tolerated_since) held.tolerated_since = p.time;
                leaves = leaves || (tolerance_timeout >= 0 &&
                                    p.time - *held.tolerated_since >= tolerance_timeout);
            } else {
                if (!held.beyond_since) held.beyond_since = p.time;
                leaves = leaves || now_ms - *held.beyond_since >= exit_delay;
            }
            if (leaves) {
                events.push_back(fence_event(fence, p.tag, "region_exit", held.entry_ms, now_ms));
                inside_.erase(state);
            } else {
                present.insert(key);
            }
        }
    }
    // Tags that left the feed, and fences that are gone: their states go, a tag's with an exit.
    for (auto it = inside_.begin(); it != inside_.end();) {
        if (present.count(it->first) != 0) {
            ++it;
            continue;
        }
        const auto fence = std::find_if(fences.begin(), fences.end(), [&](const ordered& f) {
            return f.at("id") == it->first.first;
        });
        if (fence != fences.end()) {
            events.push_back(
                fence_event(*fence, it->first.second, "region_exit", it->second.entry_ms, now_ms));
        }
        it = inside_.erase(it);
    }
    return events;
}

}  // namespace app::omlox
