#include "app/omlox/fence_events.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "app/omlox/object_store.hpp"
#include "app/omlox/omlox_objects.hpp"
#include "app/time_text/iso_utc.hpp"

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

// A fence's region in the plan's metres, made once per list of positions (a WGS84 region's
// vertices go through the transform once, not once per tag), with its bounding box, so that a
// tag far from a fence costs four comparisons.
struct plan_region {
    bool circle = false;
    std::array<double, 2> centre{};
    double radius = 0;
    std::vector<std::array<double, 2>> ring;  // the outer ring; holes are not taken into account
    double min_x = 0, min_y = 0, max_x = 0, max_y = 0;

    // Metres from the box to (x, y), 0 inside it: a lower bound of the distance to the region.
    double box_distance(double x, double y) const {
        const double dx = std::max({min_x - x, 0.0, x - max_x});
        const double dy = std::max({min_y - y, 0.0, y - max_y});
        return std::hypot(dx, dy);
    }
    double distance(double x, double y) const;
};

std::optional<plan_region> region_in_plan(const nlohmann::json& fence,
                                          const plan_transform* wgs84) {
    const bool local = fence.value("crs", "EPSG:4326") == "local";
    if (local && fence.value("zone_id", "") != kPlanZoneId) return std::nullopt;
    if (!local && !wgs84) return std::nullopt;
    const auto to_plan = [&](const nlohmann::json& position) {
        const double a = position[0].get<double>();
        const double b = position[1].get<double>();
        return local ? std::array<double, 2>{a, b} : wgs84->to_plan(a, b);
    };
    plan_region region;
    const auto& geometry = fence.at("region");
    if (geometry.value("type", "") == "Point") {
        region.circle = true;
        region.centre = to_plan(geometry.at("coordinates"));
        region.radius = number_or(fence, "radius", 0);
        region.min_x = region.centre[0] - region.radius;
        region.max_x = region.centre[0] + region.radius;
        region.min_y = region.centre[1] - region.radius;
        region.max_y = region.centre[1] + region.radius;
        return region;
    }
    for (const auto& position : geometry.at("coordinates").at(0)) {
        region.ring.push_back(to_plan(position));
    }
    region.min_x = region.max_x = region.ring.front()[0];
    region.min_y = region.max_y = region.ring.front()[1];
    for (const auto& [x, y] : region.ring) {
        region.min_x = std::min(region.min_x, x);
        region.max_x = std::max(region.max_x, x);
        region.min_y = std::min(region.min_y, y);
        region.max_y = std::max(region.max_y, y);
    }
    return region;
}

double plan_region::distance(double x, double y) const {
    if (circle) return std::max(0.0, std::hypot(x - centre[0], y - centre[1]) - radius);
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

}  // namespace

std::optional<double> distance_to_fence(const nlohmann::json& fence, const plan_transform* wgs84,
                                        double x, double y) {
    const auto region = region_in_plan(fence, wgs84);
    if (!region) return std::nullopt;
    return region->distance(x, y);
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
        const auto region = region_in_plan(fence, wgs84);
        if (!region) continue;
        // A fence with a "floor" holds only the tags on that floor's level.
        const auto floor = fence.find("floor");
        const bool any_floor = floor == fence.end() || !floor->is_number();
        for (const auto& entry : positions) {
            const auto& p = entry.position;
            const auto key = std::make_pair(fence_id, p.tag);
            const auto state = inside_.find(key);
            const bool other_floor = !any_floor && floor->get<double>() != p.floor;
            // Outside the box of a fence it is not in: nothing to look at.
            if (state == inside_.end() && (other_floor || region->box_distance(p.x, p.y) > 0)) {
                continue;
            }
            const std::optional<double> distance =
                other_floor ? std::numeric_limits<double>::infinity() : region->distance(p.x, p.y);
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
