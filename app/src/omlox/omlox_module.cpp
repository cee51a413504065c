// "/v2": the hub API. Reads answer on the io thread from the location cache and the stores;
// changes run on the link worker, one at a time, as the server's other file writes do. Every
// failure under "/v2" answers the hub's Error object (see send_failure).
#include "app/omlox/omlox_module.hpp"

#include <chrono>
#include <memory>
#include <string>

#include <cstdlib>
#include <map>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "app/http/http_response.hpp"
#include "app/http/link_worker.hpp"
#include "app/logging.hpp"
#include "app/omlox/fence_events.hpp"
#include "app/omlox/hub_pusher.hpp"
#include "app/omlox/hub_websocket.hpp"
#include "app/omlox/location_cache.hpp"
#include "app/omlox/object_store.hpp"
#include "app/omlox/omlox_objects.hpp"
#include "app/omlox/push_feed.hpp"
#include "app/omlox/push_settings.hpp"
#include "app/omlox/zone_fences.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/time_text/iso_utc.hpp"

namespace app {
namespace {

using omlox::location_cache;
using omlox::object_store;
using ordered = nlohmann::ordered_json;

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Locations other providers sent (PUT): each provider's newest, for kExternalKeepMs, at most
// kMaxExternalProviders of them. Only the io thread touches it.
class external_locations {
  public:
    static constexpr std::size_t kMaxExternalProviders = 1024;
    static constexpr std::int64_t kExternalKeepMs = 10 * 60 * 1000;

    // Throws std::invalid_argument when a new provider would pass the bound.
    void put(ordered location, std::int64_t now) {
        expire(now);
        const std::string id = location["provider_id"];
        if (!held_.count(id) && held_.size() >= kMaxExternalProviders) {
            throw std::invalid_argument("at most 1024 providers of other systems are kept");
        }
        held_[id] = {std::move(location), now};
    }
    bool remove(const std::string& id) { return held_.erase(id) != 0; }
    std::vector<ordered> all(std::int64_t now) {
        expire(now);
        std::vector<ordered> list;
        for (const auto& [id, held] : held_) list.push_back(stamped(held.first, now));
        return list;
    }
    std::optional<ordered> find(const std::string& id, std::int64_t now) {
        expire(now);
        const auto found = held_.find(id);
        if (found == held_.end()) return std::nullopt;
        return stamped(found->second.first, now);
    }

  private:
    static ordered stamped(ordered location, std::int64_t now) {
        location["timestamp_sent"] = iso_utc(now);
        if (!location.contains("timestamp_generated"))
            location["timestamp_generated"] = iso_utc(now);
        return location;
    }
    void expire(std::int64_t now) {
        std::erase_if(held_, [now](const auto& entry) {
            return now - entry.second.second > kExternalKeepMs;
        });
    }
    std::map<std::string, std::pair<ordered, std::int64_t>> held_;
};

struct hub {
    location_cache locations;
    // Provider mode, when on: what to push, and the pusher it goes to.
    std::unique_ptr<omlox::hub_pusher> pusher;
    std::optional<omlox::push_feed> push;
    external_locations external;
    std::shared_ptr<object_store> zones;
    std::shared_ptr<object_store> trackables;
    std::shared_ptr<object_store> fences;
    // The zones of "/api/zones", seen as fences too.
    std::function<std::vector<ordered>()> site_zones;
    // Touched by the feed's thread only.
    omlox::fence_tracker fence_state;
    std::shared_ptr<omlox::fence_event_ring> fence_events =
        std::make_shared<omlox::fence_event_ring>();

    std::vector<ordered> zone_fences() const {
        std::vector<ordered> list;
        if (site_zones) {
            for (const auto& zone : site_zones()) list.push_back(omlox::zone_fence(zone));
        }
        return list;
    }
    // The hub's own fences, then the zones'.
    std::vector<ordered> all_fences() const {
        auto list = fences->list();
        for (auto& fence : zone_fences()) list.push_back(std::move(fence));
        return list;
    }

    // On the feed's thread: the newest positions, and the fence events they bring.
    void take(const lean_position_list& list) {
        locations.update(list);
        std::optional<omlox::plan_transform> projection;
        if (const auto zone = zones->find(omlox::kPlanZoneId)) {
            try {
                projection = omlox::zone_transform(*zone);
            } catch (const std::invalid_argument&) {
            }
        }
        const auto newest = locations.all();
        for (auto& event : fence_state.update(all_fences(), projection ? &*projection : nullptr,
                                              *newest, now_ms())) {
            fence_events->push(std::move(event));
        }
        if (push) push->take(*newest, projection ? &*projection : nullptr, now_ms());
    }
};

struct hub_lifetime {
    explicit hub_lifetime(position_feed& positions) : positions(positions) {}
    hub_lifetime(const hub_lifetime&) = delete;
    hub_lifetime& operator=(const hub_lifetime&) = delete;
    ~hub_lifetime() {
        if (listener != 0) positions.remove(listener);
        if (motions != 0) tracked->remove(motions);
    }

    position_feed& positions;
    track_listeners* tracked = nullptr;
    std::uint64_t motions = 0;
    std::shared_ptr<hub> state;
    std::uint64_t listener = 0;
};

http_error bad_request(const std::string& message) {
    return http_error(restinio::status_bad_request(), message);
}

// The projection a location request asks for ("?crs="): nothing for the plan's own metres, the
// floor plan zone's transform for "EPSG:4326".
std::optional<omlox::plan_transform> requested_projection(const request_handle& request,
                                                          const object_store& zones) {
    std::string crs = "local";
    // Relaxed: hub clients write "crs=EPSG:4326" with its colon as it is.
    try {
        for (const auto& [key, value] :
             restinio::parse_query<restinio::parse_query_traits::relaxed>(
                 request->header().query())) {
            if (key == "crs") crs = std::string(value);
        }
    } catch (const std::exception&) {
        throw bad_request("The query string is not valid URL encoding");
    }
    if (crs == "local") return std::nullopt;
    if (crs != "EPSG:4326") {
        throw bad_request("\"crs\" must be \"local\" or \"EPSG:4326\", not '" + crs + "'");
    }
    const auto zone = zones.find(omlox::kPlanZoneId);
    const auto transform = zone ? omlox::zone_transform(*zone) : std::nullopt;
    if (!transform) {
        throw bad_request(std::string("The floor plan's zone (") + omlox::kPlanZoneId +
                          ") has no ground control points, so positions have no WGS84 form");
    }
    return transform;
}

ordered location_of(const omlox::tag_location& entry, const omlox::plan_transform* projection,
                    std::int64_t sent_ms) {
    return omlox::location_json(entry.position, omlox::extras_of(entry, sent_ms), projection);
}

ordered ids_of(const std::vector<ordered>& objects) {
    ordered ids = ordered::array();
    for (const auto& object : objects) ids.push_back(object.at("id"));
    return ids;
}

handling_status send_no_content(const request_handle& request) {
    return send_text(request, restinio::status_no_content(), "application/json", "");
}

// Runs a change of a store on the link worker: a refused body answers 400, a full store 400, a
// file that cannot be written 507; the store stays as it was.
handling_status change_on_worker(link_worker& worker, const request_handle& request,
                                 std::function<handling_status(const request_handle&)> change) {
    return post_response_to_link_worker(
        worker, request, [change = std::move(change)](const request_handle& held) {
            try {
                return change(held);
            } catch (const std::invalid_argument& error) {
                throw bad_request(error.what());
            } catch (const omlox::store_full& error) {
                throw bad_request(error.what());
            } catch (const std::system_error& error) {
                console_logger("omlox")->error("Hub objects not saved: {}", error.what());
                throw http_error(
                    restinio::status_insufficient_storage(),
                    std::string("Not saved (") + error.code().message() + "); nothing was changed");
            }
        });
}

http_error not_found(const std::string& what) {
    return http_error(restinio::status_not_found(), what + " was not found");
}

// Objects of another store shown among a store's own (the zones among the fences): listed and
// found, never changed through this view.
struct read_only_view {
    std::function<std::vector<ordered>()> list;
    // Why a change is refused, for the object's id.
    std::function<std::string(const std::string&)> refusal;
};

// GET list of ids, GET summary, POST, GET/PUT/DELETE by id, for one store (and a view).
void register_store_routes(web_application& web, const std::string& base, const std::string& noun,
                           std::shared_ptr<object_store> store, read_only_view view = {}) {
    auto& router = web.router();
    auto& worker = web.worker();
    const auto all = [store, view] {
        auto list = store->list();
        if (view.list) {
            for (auto& object : view.list()) list.push_back(std::move(object));
        }
        return list;
    };
    const auto viewed = [view](const std::string& id) -> std::optional<ordered> {
        if (!view.list) return std::nullopt;
        for (auto& object : view.list()) {
            if (object.value("id", "") == id) return std::move(object);
        }
        return std::nullopt;
    };
    router.http_get(base, [all](request_handle request, route_params) {
        return send_json(request, {restinio::status_ok(), ids_of(all())});
    });
    router.http_get(base + "/summary", [all](request_handle request, route_params) {
        return send_json(request, {restinio::status_ok(), ordered(all())});
    });
    router.http_post(base, [store, &worker](request_handle request, route_params) {
        const auto body = parse_json_body(request);
        return change_on_worker(worker, request, [store, body](const request_handle& held) {
            return send_json(held, {restinio::status_created(), store->add(body)});
        });
    });
    router.http_get(base + "/:id",
                    [store, noun, viewed](request_handle request, route_params params) {
                        const std::string id(params["id"]);
                        auto found = store->find(id);
                        if (!found) found = viewed(id);
                        if (!found) throw not_found("The " + noun + " " + id);
                        return send_json(request, {restinio::status_ok(), *found});
                    });
    const auto refuse_viewed = [view, viewed](const std::string& id) {
        if (viewed(id)) throw bad_request(view.refusal(id));
    };
    router.http_put(base + "/:id", [store, noun, &worker, refuse_viewed](request_handle request,
                                                                         route_params params) {
        const std::string id(params["id"]);
        refuse_viewed(id);
        const auto body = parse_json_body(request);
        return change_on_worker(worker, request,
                                [store, noun, id, body](const request_handle& held) {
                                    if (!store->replace(id, body))
                                        throw not_found("The " + noun + " " + id);
                                    return send_no_content(held);
                                });
    });
    router.http_delete(base + "/:id", [store, noun, &worker, refuse_viewed](request_handle request,
                                                                            route_params params) {
        const std::string id(params["id"]);
        refuse_viewed(id);
        return change_on_worker(worker, request, [store, noun, id](const request_handle& held) {
            if (!store->remove(id)) throw not_found("The " + noun + " " + id);
            return send_no_content(held);
        });
    });
}

void register_provider_routes(web_application& web, std::shared_ptr<hub> state) {
    auto& router = web.router();
    router.http_get("/v2/providers", [state](request_handle request, route_params) {
        ordered ids = ordered::array();
        for (const auto& entry : *state->locations.all()) ids.push_back(entry.position.tag);
        return send_json(request, {restinio::status_ok(), ids});
    });
    router.http_get("/v2/providers/summary", [state](request_handle request, route_params) {
        ordered providers = ordered::array();
        for (const auto& entry : *state->locations.all()) {
            providers.push_back(omlox::provider_json(entry.position.tag));
        }
        return send_json(request, {restinio::status_ok(), providers});
    });
    router.http_get("/v2/providers/locations", [state](request_handle request, route_params) {
        const auto projection = requested_projection(request, *state->zones);
        const auto sent = now_ms();
        ordered locations = ordered::array();
        for (const auto& entry : *state->locations.all()) {
            locations.push_back(location_of(entry, projection ? &*projection : nullptr, sent));
        }
        // Other providers' locations as they sent them, in the frame asked for.
        const std::string crs = projection ? "EPSG:4326" : "local";
        for (auto& other : state->external.all(sent)) {
            if (other["crs"] == crs) locations.push_back(std::move(other));
        }
        return send_json(request, {restinio::status_ok(), locations});
    });
    router.http_get("/v2/providers/:id", [state](request_handle request, route_params params) {
        const std::string id(params["id"]);
        if (!state->locations.find(id)) throw not_found("The location provider " + id);
        return send_json(request, {restinio::status_ok(), omlox::provider_json(id)});
    });
    router.http_get(
        "/v2/providers/:id/location", [state](request_handle request, route_params params) {
            const std::string id(params["id"]);
            const auto projection = requested_projection(request, *state->zones);
            const auto found = state->locations.find(id);
            if (!found) {
                const auto other = state->external.find(id, now_ms());
                if (!other) throw not_found("A location of the provider " + id);
                return send_json(request, {restinio::status_ok(), *other});
            }
            return send_json(request,
                             {restinio::status_ok(),
                              location_of(*found, projection ? &*projection : nullptr, now_ms())});
        });
}

// Locations of other providers: PUT one or a list (204), DELETE one.
void register_external_locations(web_application& web, std::shared_ptr<hub> state) {
    auto& router = web.router();
    const auto checked = [](const nlohmann::json& body, const std::optional<std::string>& id) {
        try {
            return omlox::location_from_body(body, id);
        } catch (const std::invalid_argument& error) {
            throw bad_request(error.what());
        }
    };
    const auto keep = [state](std::vector<ordered> locations) {
        try {
            for (auto& location : locations) state->external.put(std::move(location), now_ms());
        } catch (const std::invalid_argument& error) {
            throw bad_request(error.what());
        }
    };
    router.http_put("/v2/providers/:id/location",
                    [checked, keep](request_handle request, route_params params) {
                        const std::string id(params["id"]);
                        keep({checked(parse_json_body(request), id)});
                        return send_no_content(request);
                    });
    router.http_put("/v2/providers/locations",
                    [checked, keep](request_handle request, route_params) {
                        const auto body = parse_json_body(request);
                        if (!body.is_array()) {
                            throw bad_request("The body must be an array of locations");
                        }
                        std::vector<ordered> locations;
                        for (const auto& item : body) {
                            locations.push_back(checked(item, std::nullopt));
                        }
                        keep(std::move(locations));
                        return send_no_content(request);
                    });
    router.http_delete("/v2/providers/:id/location",
                       [state](request_handle request, route_params params) {
                           const std::string id(params["id"]);
                           if (!state->external.remove(id)) {
                               throw not_found("A location of another provider " + id);
                           }
                           return send_no_content(request);
                       });
}

// The newest location among the trackable's providers.
void register_trackable_location(web_application& web, std::shared_ptr<hub> state) {
    web.router().http_get(
        "/v2/trackables/:id/location", [state](request_handle request, route_params params) {
            const std::string id(params["id"]);
            const auto trackable = state->trackables->find(id);
            if (!trackable) throw not_found("The trackable " + id);
            const auto projection = requested_projection(request, *state->zones);
            std::optional<omlox::tag_location> newest;
            for (const auto& provider : trackable->at("location_providers")) {
                const auto found = state->locations.find(provider.get<std::string>());
                if (found && (!newest || found->position.time > newest->position.time)) {
                    newest = found;
                }
            }
            if (!newest) throw not_found("A location of the trackable " + id);
            auto location = location_of(*newest, projection ? &*projection : nullptr, now_ms());
            location["trackables"] = {id};
            return send_json(request, {restinio::status_ok(), location});
        });
}

// PUT "/v2/zones/{id}/transform": a point of the zone's plan to WGS84 ("crs" "local" or absent)
// or back ("crs" "EPSG:4326").
void register_zone_transform(web_application& web, std::shared_ptr<object_store> zones) {
    web.router().http_put("/v2/zones/:id/transform", [zones](request_handle request,
                                                             route_params params) {
        const std::string id(params["id"]);
        const auto zone = zones->find(id);
        if (!zone) throw not_found("The zone " + id);
        const auto body = parse_json_body(request);
        const std::string crs = body.is_object() && body.contains("crs") && body["crs"].is_string()
                                    ? body["crs"].get<std::string>()
                                    : "local";
        if (crs != "local" && crs != "EPSG:4326") {
            throw bad_request("\"crs\" must be \"local\" or \"EPSG:4326\"");
        }
        const auto point = body.is_object() ? body.find("position") : body.end();
        if (point == body.end() || !point->is_object() || point->value("type", "") != "Point" ||
            !(*point)["coordinates"].is_array() || (*point)["coordinates"].size() < 2 ||
            (*point)["coordinates"].size() > 3 || !(*point)["coordinates"][0].is_number() ||
            !(*point)["coordinates"][1].is_number()) {
            throw bad_request("\"position\" must be a GeoJSON Point");
        }
        std::optional<omlox::plan_transform> transform;
        try {
            transform = omlox::zone_transform(*zone);
        } catch (const std::invalid_argument& error) {
            throw bad_request(error.what());
        }
        if (!transform) throw bad_request("The zone " + id + " has no ground control points");
        const auto& in = (*point)["coordinates"];
        const double a = in[0].get<double>();
        const double b = in[1].get<double>();
        const auto out = crs == "local" ? transform->to_wgs84(a, b) : transform->to_plan(a, b);
        ordered coordinates{out[0], out[1]};
        if (in.size() == 3 && in[2].is_number()) coordinates.push_back(in[2].get<double>());
        return send_json(request, {restinio::status_ok(),
                                   {{"position", {{"type", "Point"}, {"coordinates", coordinates}}},
                                    {"source", id},
                                    {"crs", crs == "local" ? "EPSG:4326" : "local"}}});
    });
}

constexpr const char* kPushEndpoint = "omlox push";

// Provider mode needs positions without a client connected: the pusher holds direction finding
// on as the broker's publisher does, following changes of the link and the anchors. io thread.
void hold_for_push(std::shared_ptr<asio::steady_timer> timer,
                   std::shared_ptr<stream_clients> streams) {
    timer->expires_after(std::chrono::seconds(1));
    timer->async_wait([timer, streams](const std::error_code& error) {
        if (error) return;
        streams->follow_link_changes(kPushEndpoint);
        hold_for_push(timer, streams);
    });
}

// Provider mode, when "omlox.push" is on: a pusher to the hub of "omlox.hub_url" with the token
// of AOA_OMLOX_TOKEN (never logged). A setting that cannot be used leaves it off, logged and shown
// in the status.
void start_push(web_application& web, hub& state) {
    const auto log = console_logger("omlox");
    auto& figures = web.services().omlox_push;
    omlox::push_settings settings;
    try {
        settings = omlox::push_settings_from(web.config().config);
    } catch (const std::invalid_argument& error) {
        log->error("Provider mode is off: {}", error.what());
        figures.update([&](omlox::push_counters& counters) { counters.last_error = error.what(); });
        return;
    }
    if (!settings.push) return;
    const char* token = std::getenv("AOA_OMLOX_TOKEN");
    const std::string url = omlox::push_locations_url(settings.hub_url);
    log->info("Pushing locations to {} ({})", url,
              token != nullptr && *token != '\0' ? "with the token of AOA_OMLOX_TOKEN"
                                                 : "without a token: AOA_OMLOX_TOKEN is not set");
    state.pusher = std::make_unique<omlox::hub_pusher>(url, token != nullptr ? token : "",
                                                       omlox::http_push, figures);
    state.push.emplace(
        settings.provider_id_prefix,
        [&role = web.services().cluster](std::string_view tag) { return role.may_publish(tag); },
        [pusher = state.pusher.get()](std::vector<ordered> locations) {
            pusher->offer(std::move(locations));
        });
}

}  // namespace

void register_omlox(web_application& web, std::shared_ptr<stream_clients> streams) {
    auto& positions = web.pipeline().positions;
    const auto kept = std::make_shared<hub_lifetime>(positions);
    web.keep(kept);
    auto state = std::make_shared<hub>();
    state->zones = std::make_shared<object_store>(omlox::OMLOX_ZONES_FILE, "zones",
                                                  omlox::kMaxZones, omlox::zone_object,
                                                  std::vector<ordered>{omlox::plan_zone()});
    state->trackables = std::make_shared<object_store>(
        omlox::OMLOX_TRACKABLES_FILE, "trackables", omlox::kMaxTrackables, omlox::trackable_object);
    state->fences = std::make_shared<object_store>(
        omlox::OMLOX_FENCES_FILE, "fences", omlox::kMaxFences,
        [zones = state->zones](const nlohmann::json& body, const std::string& id) {
            return omlox::fence_object(body, id, [&zones](const std::string& zone) {
                return zones->find(zone).has_value();
            });
        });
    kept->state = state;
    state->site_zones = web.services().site_zones;
    start_push(web, *state);
    if (state->pusher) {
        asio::post(web.io_context(), [streams, &io = web.io_context()] {
            streams->held(kPushEndpoint);
            hold_for_push(std::make_shared<asio::steady_timer>(io), streams);
        });
    }
    kept->tracked = &web.services().tracked_positions;
    kept->motions = kept->tracked->add(
        [raw = state.get()](const auto& tracks) { raw->locations.update_motion(tracks); });
    kept->listener =
        positions.add([raw = state.get()](const lean_position_list& list) { raw->take(list); });

    // Fixed routes before the ones with an id, which would take "summary" for one.
    register_provider_routes(web, state);
    register_external_locations(web, state);
    register_zone_transform(web, state->zones);
    register_store_routes(web, "/v2/zones", "zone", state->zones);
    register_trackable_location(web, state);
    register_store_routes(web, "/v2/trackables", "trackable", state->trackables);
    register_store_routes(web, "/v2/fences", "fence", state->fences,
                          {[raw = state.get()] { return raw->zone_fences(); },
                           [](const std::string& id) {
                               return "The fence " + id + " is the zone " +
                                      std::to_string(omlox::zone_of_fence_id(id).value_or(0)) +
                                      " of /api/zones: change it there";
                           }});
    omlox::register_hub_websocket(
        web, std::shared_ptr<const location_cache>(state, &state->locations),
        {state->zones, state->trackables, [raw = state.get()] { return raw->all_fences(); }},
        std::move(streams), state->fence_events);
}

}  // namespace app
