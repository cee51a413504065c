#pragma once
// The hub's objects as the server writes and reads them: Location, Zone (with the transform its
// ground control points fix), Trackable, LocationProvider. Checks throw std::invalid_argument
// with a message for the client.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/omlox/ground_control_fit.hpp"
#include "app/pipeline/lean_positions.hpp"

namespace app::omlox {

// The zone of the site's floor plan (floor 0): the frame of every position the server computes.
inline constexpr const char* kPlanZoneId = "8d6f1a2e-0b7c-4c55-9a3e-5f1d2c3b4a01";
// Zones and trackables of the hub, each in a file of its own in the data folder.
inline constexpr const char* OMLOX_ZONES_FILE = "omlox_zones.json";
inline constexpr const char* OMLOX_TRACKABLES_FILE = "omlox_trackables.json";
inline constexpr const char* OMLOX_FENCES_FILE = "omlox_fences.json";
inline constexpr std::size_t kMaxFences = 256;
inline constexpr std::size_t kMaxFencePoints = 1024;
inline constexpr std::size_t kMaxZones = 64;
inline constexpr std::size_t kMaxTrackables = 1024;
inline constexpr std::size_t kMaxGroundControlPoints = 64;
inline constexpr std::size_t kMaxProvidersPerTrackable = 16;

// What the server knows of one tag's position beyond the position itself.
struct location_extras {
    std::optional<double> speed;     // metres per second
    std::optional<double> accuracy;  // metres
    std::optional<double> course;    // degrees in the plan (see location_cache.hpp)
    std::int64_t sent_ms = 0;        // when the object is sent
};

// A Location in the plan frame ("crs": "local", "source": the plan's zone), or, with a
// transform, in WGS84 ("crs": "EPSG:4326", [longitude, latitude, height over the floor]).
// "course" is the plan's direction as it is in "local", turned to degrees from north in WGS84.
nlohmann::ordered_json location_json(const lean_position& position, const location_extras& extras,
                                     const plan_transform* wgs84 = nullptr);

// Checks a Location another provider sends (its "provider_id" must be `provider_id` when that is
// given); the object to keep, "crs" "local" or "EPSG:4326" (absent: "local").
nlohmann::ordered_json location_from_body(const nlohmann::json& body,
                                          const std::optional<std::string>& provider_id);

// The LocationProvider object of a tag.
nlohmann::ordered_json provider_json(std::string_view tag);

// Checks a Zone body; the object to keep carries `id`.
nlohmann::ordered_json zone_object(const nlohmann::json& body, const std::string& id);
// The zone's transform when it has ground control points; throws unfit_points when they fix none.
std::optional<plan_transform> zone_transform(const nlohmann::json& zone);
// The zone of the floor plan, before any change.
nlohmann::ordered_json plan_zone();

// Checks a Trackable body; the object to keep carries `id`.
nlohmann::ordered_json trackable_object(const nlohmann::json& body, const std::string& id);

// Checks a Fence body (a Point with "radius" or a Polygon, in "local" metres of the zone
// "zone_id", which `zone_exists` must know, or in "EPSG:4326", the default); the object to keep
// carries `id`.
nlohmann::ordered_json fence_object(const nlohmann::json& body, const std::string& id,
                                    const std::function<bool(const std::string&)>& zone_exists);

// The hub's Error object: {"type", "code", "message"}.
nlohmann::ordered_json error_json(int code, std::string_view reason, std::string_view message);

}  // namespace app::omlox
