#pragma once
// What the websocket's topics send besides the plain Location and FenceEvent lists: the
// subscription filters of "params", the GeoJSON forms ("location_updates:geojson",
// "fence_events:geojson": a FeatureCollection whose Features carry the position, or the fence's
// region, as geometry and every other member as properties) and TrackableMotions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/omlox/ground_control_fit.hpp"
#include "app/omlox/location_cache.hpp"

namespace app::omlox {

// A subscription's filters; an absent one lets everything through.
struct topic_filter {
    bool wgs84 = false;  // "crs": "EPSG:4326"
    // Locations ("location_updates", its GeoJSON form, "trackable_motions"):
    std::optional<std::string> provider_id, provider_type, source;
    std::optional<double> accuracy;  // at most this many metres (a location without passes not)
    std::optional<double> floor;
    // FenceEvents:
    std::optional<std::string> fence_id, foreign_id, trackable_id, event_type, object_type;
    // TrackableMotions: the trackable's id.
    std::optional<std::string> id;
};

// The filters of `params` for `topic` (params the topic does not know are ignored). Throws
// std::invalid_argument naming the param that has the wrong type or value.
topic_filter topic_filter_from(const nlohmann::json& params, const std::string& topic);

bool passes(const topic_filter& filter, const nlohmann::ordered_json& location_or_event,
            bool fence_event);

// {"type": "FeatureCollection", "features": [...]} of `locations`.
nlohmann::ordered_json location_features(const std::vector<nlohmann::ordered_json>& locations);
// The same of FenceEvents: each Feature's geometry the fence's region (null when the fence is
// gone), its properties the fence's other members and then the event's (the event's "id" wins).
nlohmann::ordered_json fence_event_features(const std::vector<nlohmann::ordered_json>& events,
                                            const std::vector<nlohmann::ordered_json>& fences);

// The TrackableMotion of `trackable` ({"id", "location"}): the newest location among its
// providers in `list`, with "trackables": [id]; nothing when none of them is there.
std::optional<nlohmann::ordered_json> trackable_motion(const nlohmann::ordered_json& trackable,
                                                       const std::vector<tag_location>& list,
                                                       const plan_transform* projection,
                                                       std::int64_t sent_ms);

}  // namespace app::omlox
