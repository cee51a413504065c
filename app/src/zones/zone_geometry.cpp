// Zone geometry, zone records in JSON and the membership with its hysteresis band.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "app/zones/zones.hpp"

#include "app/anchors/anchor_pose.hpp"

namespace app {
namespace {

// What files written before the caps may hold.
constexpr std::size_t kMaxStoredPolygonPoints = 1000;

// The side of c from the line a-b: positive left, negative right, 0 on it.
double orientation(zone_point a, zone_point b, zone_point c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool within_box(zone_point a, zone_point b, zone_point p) {
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
           p.y <= std::max(a.y, b.y);
}

// Whether the closed segments a-b and c-d have a point in common.
bool segments_meet(zone_point a, zone_point b, zone_point c, zone_point d) {
    const double d1 = orientation(c, d, a);
    const double d2 = orientation(c, d, b);
    const double d3 = orientation(a, b, c);
    const double d4 = orientation(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
        return true;
    }
    return (d1 == 0 && within_box(c, d, a)) || (d2 == 0 && within_box(c, d, b)) ||
           (d3 == 0 && within_box(a, b, c)) || (d4 == 0 && within_box(a, b, d));
}

// Code points of `text` (valid UTF-8, as the JSON parser leaves it), or nothing when it holds a
// control character (C0, DEL or C1): a name is shown on one line of a label and of the log.
std::optional<std::size_t> printable_characters(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        // U+0080..U+009F are C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            return std::nullopt;
        }
        if ((byte & 0xC0) != 0x80) ++count;
    }
    return count;
}

double segment_distance(zone_point a, zone_point b, zone_point p) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double polygon_area(const std::vector<zone_point>& polygon) {
    double twice = 0;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        twice += polygon[j].x * polygon[i].y - polygon[i].x * polygon[j].y;
    }
    return std::abs(twice) / 2;
}

std::vector<zone_point> polygon_from_json(const nlohmann::json& value, std::size_t max_points,
                                          bool strict) {
    if (!value.is_array()) throw std::invalid_argument("\"polygon\" must be an array of [x, y]");
    if (value.size() < 3) throw std::invalid_argument("\"polygon\" needs at least 3 points");
    if (value.size() > max_points) {
        throw std::invalid_argument("\"polygon\" has more than " + std::to_string(max_points) +
                                    " points (\"zones\".\"max_points\" in config.json)");
    }
    std::vector<zone_point> polygon;
    for (const auto& point : value) {
        if (!point.is_array() || point.size() != 2 || !point[0].is_number() ||
            !point[1].is_number()) {
            throw std::invalid_argument("each point of \"polygon\" must be [x, y] in metres");
        }
        const zone_point p{point[0].get<double>(), point[1].get<double>()};
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
            throw std::invalid_argument("the points of \"polygon\" must be finite numbers");
        }
        if (strict && (std::abs(p.x) > kMaxZoneCoordinate || std::abs(p.y) > kMaxZoneCoordinate)) {
            throw std::invalid_argument("the points of \"polygon\" must lie within " +
                                        std::to_string(static_cast<long>(kMaxZoneCoordinate)) +
                                        " m of the plan's origin");
        }
        polygon.push_back(p);
    }
    if (!(polygon_area(polygon) > 1e-6)) {
        throw std::invalid_argument("\"polygon\" encloses no area");
    }
    if (strict && self_intersecting(polygon)) {
        throw std::invalid_argument("\"polygon\" crosses or touches itself");
    }
    return polygon;
}

zone zone_from_json(const nlohmann::json& body, const zone* current, std::size_t max_points,
                    bool strict) {
    if (!body.is_object()) throw std::invalid_argument("the body must be a JSON object");
    zone result = current ? *current : zone{};
    if (body.contains("name") || !current) {
        const auto name = body.find("name");
        if (name == body.end() || !name->is_string()) {
            throw std::invalid_argument("\"name\" must be a text");
        }
        result.name = name->get<std::string>();
        const auto length = printable_characters(result.name);
        if (strict && !length) {
            throw std::invalid_argument("\"name\" must be text without control characters");
        }
        const std::size_t counted = strict ? *length : result.name.size();
        if (counted == 0 || counted > kMaxZoneNameLength) {
            throw std::invalid_argument("\"name\" must have 1 to " +
                                        std::to_string(kMaxZoneNameLength) + " characters");
        }
    }
    if (body.contains("polygon") || !current) {
        const auto polygon = body.find("polygon");
        if (polygon == body.end()) throw std::invalid_argument("\"polygon\" is missing");
        result.polygon = polygon_from_json(*polygon, max_points, strict);
    }
    if (const auto floor = body.find("floor"); floor != body.end()) {
        if (!floor->is_number_integer() || floor->get<std::int64_t>() < -kMaxFloorLevel ||
            floor->get<std::int64_t>() > kMaxFloorLevel) {
            throw std::invalid_argument("\"floor\" must be a whole number from " +
                                        std::to_string(-kMaxFloorLevel) + " to " +
                                        std::to_string(kMaxFloorLevel));
        }
        result.floor = floor->get<int>();
    }
    return result;
}

}  // namespace

bool inside_polygon(const std::vector<zone_point>& polygon, zone_point point) {
    bool inside = false;
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        const auto& a = polygon[i];
        const auto& b = polygon[j];
        if ((a.y > point.y) != (b.y > point.y) &&
            point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x) {
            inside = !inside;
        }
    }
    return inside;
}

double distance_to_border(const std::vector<zone_point>& polygon, zone_point point) {
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        nearest = std::min(nearest, segment_distance(polygon[j], polygon[i], point));
    }
    return nearest;
}

nlohmann::ordered_json zone_json(const zone& zone) {
    nlohmann::ordered_json points = nlohmann::ordered_json::array();
    for (const auto& p : zone.polygon) points.push_back({p.x, p.y});
    return {{"id", zone.id},
            {"name", zone.name},
            {"polygon", std::move(points)},
            {"floor", zone.floor}};
}

bool self_intersecting(const std::vector<zone_point>& polygon) {
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const zone_point a = polygon[i];
        const zone_point b = polygon[(i + 1) % n];
        for (std::size_t k = i + 1; k < n; ++k) {
            const zone_point c = polygon[k];
            const zone_point d = polygon[(k + 1) % n];
            const bool next = k == i + 1;
            const bool previous = i == 0 && k == n - 1;
            if (!next && !previous) {
                if (segments_meet(a, b, c, d)) return true;
                continue;
            }
            // Neighbours share one corner; they must not fold back onto each other.
            const zone_point shared = next ? b : a;
            const zone_point far_own = next ? a : b;
            const zone_point far_other = next ? d : c;
            if (orientation(far_own, shared, far_other) == 0 &&
                (within_box(shared, far_own, far_other) ||
                 within_box(shared, far_other, far_own))) {
                return true;
            }
        }
    }
    return false;
}

zone zone_from_request(const nlohmann::json& body, const zone* current, const zone_limits& limits) {
    return zone_from_json(body, current, limits.max_points, true);
}

zone zone_from_file(const nlohmann::json& item) {
    zone z = zone_from_json(item, nullptr, kMaxStoredPolygonPoints, false);
    z.id = item.at("id").get<std::int64_t>();
    return z;
}

zone_index::zone_index(std::vector<zone> zones) : zones_(std::move(zones)) {
    boxes_.reserve(zones_.size());
    for (const auto& z : zones_) {
        box b{HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (const auto& p : z.polygon) {
            b.min_x = std::min(b.min_x, p.x);
            b.min_y = std::min(b.min_y, p.y);
            b.max_x = std::max(b.max_x, p.x);
            b.max_y = std::max(b.max_y, p.y);
        }
        b.min_x -= kZoneHysteresis;
        b.min_y -= kZoneHysteresis;
        b.max_x += kZoneHysteresis;
        b.max_y += kZoneHysteresis;
        boxes_.push_back(b);
    }
}

std::vector<zone_event> zone_membership::update(const zone_index& index,
                                                const std::vector<lean_position>& positions) {
    std::vector<zone_event> events;
    const auto& zones = index.zones();
    const auto& boxes = index.boxes();
    for (const auto& position : positions) {
        const zone_point point{position.x, position.y};
        auto found = tags_.find(position.tag);
        for (std::size_t k = 0; k < zones.size(); ++k) {
            const zone& zone = zones[k];
            // A position on another floor is outside, however near the border.
            const bool near = position.floor == zone.floor && boxes[k].contains(point);
            if (!near && found == tags_.end()) continue;
            const bool inside = near && inside_polygon(zone.polygon, point);
            const bool clear = !near || distance_to_border(zone.polygon, point) >= kZoneHysteresis;
            if (found == tags_.end()) {
                if (!(inside && clear)) continue;
                found = tags_.emplace(position.tag, tag_state{}).first;
            }
            auto& state = found->second;
            const auto member = state.zones.find(zone.id);
            if (member == state.zones.end() && inside && clear) {
                state.zones.emplace(zone.id, zone.name);
                events.push_back({"enter", zone.id, zone.name, position.tag, position.time,
                                  position.x, position.y, 0});
            } else if (member != state.zones.end() && !inside && clear) {
                state.zones.erase(member);
                events.push_back({"exit", zone.id, zone.name, position.tag, position.time,
                                  position.x, position.y, 0});
            } else if (member != state.zones.end()) {
                member->second = zone.name;
            }
        }
        if (found == tags_.end()) continue;
        if (found->second.zones.empty()) {
            tags_.erase(found);
        } else {
            found->second.x = position.x;
            found->second.y = position.y;
            found->second.time = position.time;
        }
    }
    return events;
}

std::vector<zone_event> zone_membership::forget_missing(const std::vector<zone>& zones) {
    std::vector<zone_event> events;
    for (auto& [tag, state] : tags_) {
        for (auto member = state.zones.begin(); member != state.zones.end();) {
            const auto kept = std::find_if(zones.begin(), zones.end(),
                                           [&](const zone& z) { return z.id == member->first; });
            if (kept != zones.end()) {
                // A renamed zone: its later events carry the new name, even before a position.
                member->second = kept->name;
                ++member;
                continue;
            }
            events.push_back(
                {"exit", member->first, member->second, tag, state.time, state.x, state.y, 0});
            member = state.zones.erase(member);
        }
    }
    std::erase_if(tags_, [](const auto& entry) { return entry.second.zones.empty(); });
    return events;
}

void zone_membership::keep_only(const std::function<bool(std::string_view)>& known) {
    std::erase_if(tags_, [&known](const auto& entry) { return !known(entry.first); });
}

void zone_membership::forget_tags(const std::vector<std::string>& tags) {
    for (const auto& tag : tags) {
        if (const auto found = tags_.find(tag); found != tags_.end()) tags_.erase(found);
    }
}

std::vector<std::string> zone_membership::members(std::int64_t id) const {
    std::vector<std::string> found;
    for (const auto& [tag, state] : tags_) {
        if (state.zones.count(id) > 0) found.push_back(tag);
    }
    return found;
}

}  // namespace app
