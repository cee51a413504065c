#include "app/omlox/omlox_objects.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <regex>
#include <stdexcept>

#include "app/time_text/iso_utc.hpp"

namespace app::omlox {
namespace {

constexpr std::size_t kMaxText = 256;
constexpr std::size_t kMaxPropertiesBytes = 8192;

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

[[noreturn]] void refuse(const std::string& message) {
    throw std::invalid_argument(message);
}

void copy_text(const json& body, ordered& out, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) return;
    if (!found->is_string()) refuse(std::string("\"") + key + "\" must be a string");
    if (found->get_ref<const std::string&>().size() > kMaxText) {
        refuse(std::string("\"") + key + "\" is longer than 256 bytes");
    }
    out[key] = *found;
}

void copy_number(const json& body, ordered& out, const char* key, bool non_negative = false) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) return;
    if (!found->is_number()) refuse(std::string("\"") + key + "\" must be a number");
    if (non_negative && found->get<double>() < 0) {
        refuse(std::string("\"") + key + "\" must not be negative");
    }
    out[key] = *found;
}

void copy_properties(const json& body, ordered& out) {
    const auto found = body.find("properties");
    if (found == body.end() || found->is_null()) return;
    if (!found->is_object()) refuse("\"properties\" must be an object");
    if (found->dump().size() > kMaxPropertiesBytes) refuse("\"properties\" is larger than 8 KB");
    out["properties"] = *found;
}

void copy_enum(const json& body, ordered& out, const char* key,
               std::initializer_list<std::string_view> allowed, std::string_view fallback) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) {
        out[key] = fallback;
        return;
    }
    if (!found->is_string() ||
        std::find(allowed.begin(), allowed.end(), found->get<std::string>()) == allowed.end()) {
        std::string names;
        for (const auto name : allowed) names += (names.empty() ? "" : ", ") + std::string(name);
        refuse(std::string("\"") + key + "\" must be one of " + names);
    }
    out[key] = *found;
}

void copy_point(const json& body, ordered& out, const char* key) {
    const auto found = body.find(key);
    if (found == body.end() || found->is_null()) return;
    const auto bad = [&] { refuse(std::string("\"") + key + "\" must be a GeoJSON Point"); };
    if (!found->is_object() || found->value("type", "") != "Point") bad();
    const auto coordinates = found->find("coordinates");
    if (coordinates == found->end() || !coordinates->is_array() || coordinates->size() < 2 ||
        coordinates->size() > 3) {
        bad();
    }
    for (const auto& c : *coordinates) {
        if (!c.is_number()) bad();
    }
    out[key] = {{"type", "Point"}, {"coordinates", *coordinates}};
}

std::vector<ground_control_point> control_points(const json& list) {
    // Pairs of entries: [longitude, latitude], then the plan's [x, y].
    const auto bad = [] {
        refuse(
            "\"ground_control_points\" must alternate [longitude, latitude] and the plan's "
            "[x, y], pair after pair");
    };
    if (!list.is_array() || list.size() % 2 != 0) bad();
    if (list.size() / 2 > kMaxGroundControlPoints) {
        refuse("at most 64 ground control points are kept");
    }
    std::vector<ground_control_point> points;
    for (std::size_t i = 0; i < list.size(); i += 2) {
        const auto& geo = list[i];
        const auto& plan = list[i + 1];
        for (const auto* pair : {&geo, &plan}) {
            if (!pair->is_array() || pair->size() != 2 || !(*pair)[0].is_number() ||
                !(*pair)[1].is_number()) {
                bad();
            }
        }
        points.push_back({geo[0].get<double>(), geo[1].get<double>(), plan[0].get<double>(),
                          plan[1].get<double>()});
    }
    return points;
}

double rounded(double value, double step) {
    return std::round(value / step) * step;
}

// A plan direction at (x, y) as degrees clockwise from north: a metre along it, through the map.
double wgs84_course(const plan_transform& wgs84, double x, double y, double plan_degrees) {
    const double radians = plan_degrees * M_PI / 180.0;
    const auto from = wgs84.to_wgs84(x, y);
    const auto to = wgs84.to_wgs84(x + std::sin(radians), y + std::cos(radians));
    const double east = (to[0] - from[0]) * std::cos(from[1] * M_PI / 180.0);
    const double north = to[1] - from[1];
    double degrees = std::atan2(east, north) * 180.0 / M_PI;
    if (degrees < 0) degrees += 360.0;
    return degrees;
}

}  // namespace

ordered location_json(const lean_position& p, const location_extras& extras,
                      const plan_transform* wgs84) {
    ordered coordinates;
    if (wgs84) {
        const auto geo = wgs84->to_wgs84(p.x, p.y);
        coordinates = {rounded(geo[0], 1e-9), rounded(geo[1], 1e-9), rounded(p.z, 1e-3)};
    } else {
        coordinates = {rounded(p.x, 1e-3), rounded(p.y, 1e-3), rounded(p.z, 1e-3)};
    }
    ordered location{{"position", {{"type", "Point"}, {"coordinates", coordinates}}},
                     {"source", kPlanZoneId},
                     {"provider_type", "unknown"},
                     {"provider_id", p.tag},
                     {"timestamp_generated", iso_utc(p.time)},
                     {"timestamp_sent", iso_utc(extras.sent_ms)},
                     {"crs", wgs84 ? "EPSG:4326" : "local"}};
    if (extras.accuracy) location["accuracy"] = *extras.accuracy;
    location["floor"] = p.floor;
    location["elevation_ref"] = "floor";
    if (extras.speed) location["speed"] = rounded(*extras.speed, 1e-3);
    if (extras.course) {
        double course = *extras.course;
        if (wgs84) course = wgs84_course(*wgs84, p.x, p.y, course);
        course = rounded(course, 0.1);
        location["course"] = course >= 360.0 ? 0.0 : course;
    }
    return location;
}

ordered location_from_body(const json& body, const std::optional<std::string>& provider_id) {
    if (!body.is_object()) refuse("a location must be a JSON object");
    ordered location;
    copy_point(body, location, "position");
    if (!location.contains("position")) refuse("\"position\" must be a GeoJSON Point");
    for (const char* key : {"source", "provider_id"}) {
        copy_text(body, location, key);
        if (!location.contains(key) || location[key].get<std::string>().empty()) {
            refuse(std::string("\"") + key + "\" is missing");
        }
    }
    if (provider_id && location["provider_id"] != *provider_id) {
        refuse("\"provider_id\" differs from the provider of the path");
    }
    copy_enum(body, location, "provider_type",
              {"uwb", "gps", "wifi", "rfid", "ibeacon", "virtual", "unknown"}, "unknown");
    for (const char* key : {"timestamp_generated", "timestamp_sent"}) {
        const auto found = body.find(key);
        if (found == body.end() || found->is_null()) continue;
        static const std::regex kUtc(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
        if (!found->is_string() || !std::regex_match(found->get<std::string>(), kUtc)) {
            refuse(std::string("\"") + key +
                   "\" must be a UTC time with milliseconds (2027-01-04T03:00:00.000Z)");
        }
        location[key] = *found;
    }
    copy_enum(body, location, "crs", {"local", "EPSG:4326"}, "local");
    for (const char* key : {"accuracy", "speed", "course"}) copy_number(body, location, key, true);
    if (location.contains("course") && location["course"].get<double>() >= 360) {
        refuse("\"course\" is in degrees below 360");
    }
    copy_number(body, location, "floor");
    if (body.contains("elevation_ref") && !body["elevation_ref"].is_null()) {
        copy_enum(body, location, "elevation_ref", {"floor", "wgs84"}, "floor");
    }
    copy_properties(body, location);
    return location;
}

ordered provider_json(std::string_view tag) {
    return {{"id", std::string(tag)}, {"type", "unknown"}, {"name", std::string(tag)}};
}

ordered zone_object(const json& body, const std::string& id) {
    if (!body.is_object()) refuse("a zone must be a JSON object");
    ordered zone{{"id", id}};
    copy_enum(body, zone, "type", {"uwb", "wifi", "rfid", "ibeacon"}, "uwb");
    for (const char* key : {"foreign_id", "name", "description", "site", "building", "address",
                            "measurement_timestamp"}) {
        copy_text(body, zone, key);
    }
    copy_number(body, zone, "floor");
    copy_number(body, zone, "radius", true);
    copy_number(body, zone, "wgs84_height");
    copy_point(body, zone, "position");
    if (const auto incomplete = body.find("incomplete_configuration");
        incomplete != body.end() && !incomplete->is_null()) {
        if (!incomplete->is_boolean()) refuse("\"incomplete_configuration\" must be true or false");
        zone["incomplete_configuration"] = *incomplete;
    }
    if (const auto points = body.find("ground_control_points");
        points != body.end() && !points->is_null()) {
        const auto fitted = plan_transform::fit(control_points(*points));
        zone["ground_control_points"] = *points;
        zone["ground_control_residual"] = rounded(fitted.residual_m(), 1e-4);
    }
    copy_properties(body, zone);
    return zone;
}

std::optional<plan_transform> zone_transform(const json& zone) {
    const auto points = zone.find("ground_control_points");
    if (points == zone.end() || points->is_null()) return std::nullopt;
    return plan_transform::fit(control_points(*points));
}

ordered plan_zone() {
    return zone_object({{"type", "uwb"},
                        {"name", "floor plan"},
                        {"description", "the site's floor plan; positions are in its metres"},
                        {"floor", 0},
                        {"incomplete_configuration", true}},
                       kPlanZoneId);
}

ordered trackable_object(const json& body, const std::string& id) {
    if (!body.is_object()) refuse("a trackable must be a JSON object");
    ordered trackable{{"id", id}};
    copy_enum(body, trackable, "type", {"omlox", "virtual"}, "virtual");
    copy_text(body, trackable, "name");
    for (const char* key : {"extrusion", "fence_timeout", "exit_tolerance", "tolerance_timeout",
                            "exit_delay", "radius"}) {
        copy_number(body, trackable, key);
    }
    ordered providers = ordered::array();
    if (const auto list = body.find("location_providers"); list != body.end() && !list->is_null()) {
        if (!list->is_array()) refuse("\"location_providers\" must be an array of ids");
        if (list->size() > kMaxProvidersPerTrackable) {
            refuse("a trackable names at most 16 location providers");
        }
        for (const auto& provider : *list) {
            if (!provider.is_string() || provider.get_ref<const std::string&>().empty() ||
                provider.get_ref<const std::string&>().size() > 64) {
                refuse("each location provider is an id of 1 to 64 characters");
            }
            providers.push_back(provider.get<std::string>());
        }
    }
    trackable["location_providers"] = providers;
    copy_properties(body, trackable);
    return trackable;
}

ordered fence_object(const json& body, const std::string& id,
                     const std::function<bool(const std::string&)>& zone_exists) {
    if (!body.is_object()) refuse("a fence must be a JSON object");
    ordered fence{{"id", id}};
    copy_enum(body, fence, "crs", {"local", "EPSG:4326"}, "EPSG:4326");
    const bool local = fence["crs"] == "local";
    const auto region = body.find("region");
    if (region == body.end() || !region->is_object()) {
        refuse("\"region\" must be a GeoJSON Point or Polygon");
    }
    const std::string kind = region->value("type", "");
    if (kind == "Point") {
        copy_point(body, fence, "region");
        const auto radius = body.find("radius");
        if (radius == body.end() || !radius->is_number() || !(radius->get<double>() > 0)) {
            refuse("a Point region needs a \"radius\" in metres above 0");
        }
    } else if (kind == "Polygon") {
        const auto rings = region->find("coordinates");
        if (rings == region->end() || !rings->is_array() || rings->empty()) {
            refuse("a Polygon region needs \"coordinates\": rings of positions");
        }
        std::size_t total = 0;
        for (const auto& ring : *rings) {
            if (!ring.is_array() || ring.size() < 4 || ring.front() != ring.back()) {
                refuse(
                    "each ring of a Polygon has at least 4 positions, the last equal to the "
                    "first");
            }
            for (const auto& position : ring) {
                if (!position.is_array() || position.size() < 2 || position.size() > 3 ||
                    !std::all_of(position.begin(), position.end(),
                                 [](const json& c) { return c.is_number(); })) {
                    refuse("each position of a Polygon is 2 or 3 numbers");
                }
            }
            total += ring.size();
        }
        if (total > kMaxFencePoints) refuse("a fence's region has at most 1024 positions");
        fence["region"] = {{"type", "Polygon"}, {"coordinates", *rings}};
    } else {
        refuse("\"region\" must be a GeoJSON Point or Polygon");
    }
    copy_number(body, fence, "radius", true);
    for (const char* key :
         {"extrusion", "floor", "timeout", "exit_tolerance", "tolerance_timeout", "exit_delay"}) {
        copy_number(body, fence, key);
    }
    for (const char* key : {"foreign_id", "name"}) copy_text(body, fence, key);
    copy_text(body, fence, "zone_id");
    if (local) {
        if (!fence.contains("zone_id"))
            refuse("a fence in \"local\" coordinates names its \"zone_id\"");
        if (!zone_exists(fence["zone_id"].get<std::string>())) {
            refuse("no zone " + fence["zone_id"].get<std::string>());
        }
    }
    if (body.contains("elevation_ref") && !body["elevation_ref"].is_null()) {
        copy_enum(body, fence, "elevation_ref", {"floor", "wgs84"}, "floor");
    }
    copy_properties(body, fence);
    return fence;
}

ordered error_json(int code, std::string_view reason, std::string_view message) {
    std::string type(reason);
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return {{"type", type}, {"code", code}, {"message", std::string(message)}};
}

}  // namespace app::omlox
