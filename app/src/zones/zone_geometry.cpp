// Zone geometry, zone records in JSON and the membership with its hysteresis band.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/zones/zones.hpp"

#include "app/anchors/anchor_pose.hpp"

namespace app {
namespace {

constexpr std::size_t kMaxZoneNameLength = 100;
constexpr std::size_t kMaxPolygonPoints = 1000;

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

std::vector<zone_point> polygon_from_json(const nlohmann::json& value) {
    if (!value.is_array()) throw std::invalid_argument("\"polygon\" must be an array of [x, y]");
    if (value.size() < 3) throw std::invalid_argument("\"polygon\" needs at least 3 points");
    if (value.size() > kMaxPolygonPoints) {
        throw std::invalid_argument("\"polygon\" has more than " +
                                    std::to_string(kMaxPolygonPoints) + " points");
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
        polygon.push_back(p);
    }
    if (!(polygon_area(polygon) > 1e-6)) {
        throw std::invalid_argument("\"polygon\" encloses no area");
    }
    return polygon;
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

zone zone_from_request(const nlohmann::json& body, const zone* current) {
    if (!body.is_object()) throw std::invalid_argument("the body must be a JSON object");
    zone result = current ? *current : zone{};
    if (body.contains("name") || !current) {
        const auto name = body.find("name");
        if (name == body.end() || !name->is_string()) {
            throw std::invalid_argument("\"name\" must be a text");
        }
        result.name = name->get<std::string>();
        if (result.name.empty() || result.name.size() > kMaxZoneNameLength) {
            throw std::invalid_argument("\"name\" must have 1 to " +
                                        std::to_string(kMaxZoneNameLength) + " characters");
        }
    }
    if (body.contains("polygon") || !current) {
        const auto polygon = body.find("polygon");
        if (polygon == body.end()) throw std::invalid_argument("\"polygon\" is missing");
        result.polygon = polygon_from_json(*polygon);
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

std::vector<zone_event> zone_membership::update(const std::vector<zone>& zones,
                                                const std::vector<lean_position>& positions) {
    std::vector<zone_event> events;
    for (const auto& position : positions) {
        auto& state = tags_[position.tag];
        state.x = position.x;
        state.y = position.y;
        state.time = position.time;
        const zone_point point{position.x, position.y};
        for (const auto& zone : zones) {
            // A position on another floor is outside, however near the border.
            const bool same_floor = position.floor == zone.floor;
            const bool inside = same_floor && inside_polygon(zone.polygon, point);
            const bool clear =
                !same_floor || distance_to_border(zone.polygon, point) >= kZoneHysteresis;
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
    return events;
}

std::vector<std::string> zone_membership::members(std::int64_t id) const {
    std::vector<std::string> found;
    for (const auto& [tag, state] : tags_) {
        if (state.zones.count(id) > 0) found.push_back(tag);
    }
    return found;
}

}  // namespace app
