#include "app/omlox/topic_payloads.hpp"

#include <stdexcept>

#include "app/omlox/omlox_objects.hpp"

namespace app::omlox {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

constexpr std::size_t kMaxFilterText = 256;

void read_text(const json& params, const char* key, std::optional<std::string>& target) {
    const auto found = params.find(key);
    if (found == params.end() || found->is_null()) return;
    if (!found->is_string() || found->get_ref<const std::string&>().size() > kMaxFilterText) {
        throw std::invalid_argument(std::string("\"") + key +
                                    "\" must be a text of at most 256 bytes");
    }
    target = found->get<std::string>();
}

void read_number(const json& params, const char* key, std::optional<double>& target) {
    const auto found = params.find(key);
    if (found == params.end() || found->is_null()) return;
    if (!found->is_number())
        throw std::invalid_argument(std::string("\"") + key + "\" must be a number");
    target = found->get<double>();
}

bool text_matches(const std::optional<std::string>& wanted, const ordered& object,
                  const char* key) {
    if (!wanted) return true;
    const auto found = object.find(key);
    return found != object.end() && found->is_string() && *found == *wanted;
}

ordered feature(ordered geometry, ordered properties) {
    return {{"type", "Feature"},
            {"geometry", std::move(geometry)},
            {"properties", std::move(properties)}};
}

}  // namespace

topic_filter topic_filter_from(const json& params, const std::string& topic) {
    topic_filter filter;
    if (params.is_null()) return filter;
    if (!params.is_object()) throw std::invalid_argument("\"params\" must be an object");
    const std::string crs = params.value("crs", "local");
    if (crs != "local" && crs != "EPSG:4326") {
        throw std::invalid_argument("\"crs\" must be \"local\" or \"EPSG:4326\"");
    }
    const bool fences = topic.rfind("fence_events", 0) == 0;
    filter.wgs84 = crs == "EPSG:4326" && !fences;
    read_text(params, "provider_id", filter.provider_id);
    if (fences) {
        read_text(params, "fence_id", filter.fence_id);
        read_text(params, "foreign_id", filter.foreign_id);
        read_text(params, "trackable_id", filter.trackable_id);
        read_text(params, "event_type", filter.event_type);
        read_text(params, "object_type", filter.object_type);
        if (filter.event_type && *filter.event_type != "region_entry" &&
            *filter.event_type != "region_exit") {
            throw std::invalid_argument(
                "\"event_type\" must be \"region_entry\" or \"region_exit\"");
        }
        if (filter.object_type && *filter.object_type != "trackable" &&
            *filter.object_type != "location_provider") {
            throw std::invalid_argument(
                "\"object_type\" must be \"trackable\" or \"location_provider\"");
        }
        return filter;
    }
    read_number(params, "accuracy", filter.accuracy);
    read_number(params, "floor", filter.floor);
    if (topic == "trackable_motions") {
        read_text(params, "id", filter.id);
    } else {
        read_text(params, "provider_type", filter.provider_type);
        read_text(params, "source", filter.source);
    }
    return filter;
}

bool passes(const topic_filter& filter, const ordered& object, bool fence_event) {
    if (!text_matches(filter.provider_id, object, "provider_id")) return false;
    if (fence_event) {
        if (!text_matches(filter.fence_id, object, "fence_id") ||
            !text_matches(filter.foreign_id, object, "foreign_id") ||
            !text_matches(filter.event_type, object, "event_type")) {
            return false;
        }
        // Our fence events are a location provider's (a tag's), never a trackable's.
        if (filter.object_type && *filter.object_type != "location_provider") return false;
        if (filter.trackable_id) {
            const auto trackables = object.find("trackables");
            if (trackables == object.end() || !trackables->is_array()) return false;
            bool named = false;
            for (const auto& t : *trackables) named = named || t == *filter.trackable_id;
            if (!named) return false;
        }
        return true;
    }
    if (!text_matches(filter.provider_type, object, "provider_type") ||
        !text_matches(filter.source, object, "source")) {
        return false;
    }
    if (filter.floor) {
        const auto floor = object.find("floor");
        if (floor == object.end() || !floor->is_number() || floor->get<double>() != *filter.floor) {
            return false;
        }
    }
    if (filter.accuracy) {
        const auto accuracy = object.find("accuracy");
        if (accuracy == object.end() || !accuracy->is_number() ||
            accuracy->get<double>() > *filter.accuracy) {
            return false;
        }
    }
    return true;
}

ordered location_features(const std::vector<ordered>& locations) {
    ordered features = ordered::array();
    for (const auto& location : locations) {
        ordered properties = location;
        properties.erase("position");
        features.push_back(feature(location.at("position"), std::move(properties)));
    }
    return {{"type", "FeatureCollection"}, {"features", std::move(features)}};
}

ordered fence_event_features(const std::vector<ordered>& events,
                             const std::vector<ordered>& fences) {
    ordered features = ordered::array();
    for (const auto& event : events) {
        ordered geometry;  // null
        ordered properties = ordered::object();
        for (const auto& fence : fences) {
            if (fence.value("id", "") != event.value("fence_id", "")) continue;
            geometry = fence.at("region");
            for (const auto& [key, value] : fence.items()) {
                if (key != "region" && key != "id") properties[key] = value;
            }
            break;
        }
        for (const auto& [key, value] : event.items()) properties[key] = value;
        features.push_back(feature(std::move(geometry), std::move(properties)));
    }
    return {{"type", "FeatureCollection"}, {"features", std::move(features)}};
}

std::optional<ordered> trackable_motion(const ordered& trackable,
                                        const std::vector<tag_location>& list,
                                        const plan_transform* projection, std::int64_t sent_ms) {
    const tag_location* newest = nullptr;
    for (const auto& provider : trackable.at("location_providers")) {
        for (const auto& entry : list) {
            if (entry.position.tag == provider &&
                (newest == nullptr || entry.position.time > newest->position.time)) {
                newest = &entry;
            }
        }
    }
    if (newest == nullptr) return std::nullopt;
    auto location = location_json(newest->position, extras_of(*newest, sent_ms), projection);
    const std::string id = trackable.at("id");
    location["trackables"] = {id};
    return ordered{{"id", id}, {"location", std::move(location)}};
}

}  // namespace app::omlox
