// "/api/zones": GET lists the zones with the tags inside each; POST adds one; PUT and DELETE
// change or remove the zone named by the path ("/api/zones/3") or by "?id=3" (one of them, once).
// Changes run on the link worker, one at a time, as the server's other file writes do.
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/http/http_response.hpp"
#include "app/http/link_worker.hpp"
#include "app/logging.hpp"
#include "zones/zone_routes.hpp"

namespace app {
namespace {

// The zone's id, named once: by the path or by one "?id=" (both, or "id" twice, is ambiguous).
std::int64_t zone_id_of(const request_handle& request, const route_params& params) {
    const auto query = query_of(request);
    std::vector<std::string> named;
    if (params.named_parameters_size() > 0 && params.has("id")) {
        named.emplace_back(params["id"]);
    }
    for (const auto& [key, value] : query) {
        if (key == "id") named.emplace_back(value);
    }
    if (named.empty()) {
        throw http_error(restinio::status_bad_request(), "The zone's \"id\" is missing");
    }
    if (named.size() > 1) {
        throw http_error(restinio::status_bad_request(),
                         "The zone's \"id\" is given more than once (in the path or as \"?id=\", "
                         "not both, and once)");
    }
    const std::string& text = named.front();
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw http_error(
            restinio::status_bad_request(),
            "The zone's \"id\" must be a whole number, not '" + std::string(text) + "'");
    }
    return id;
}

zone zone_of_body(const nlohmann::json& body, const zone* current, const zone_limits& limits) {
    try {
        return zone_from_request(body, current, limits);
    } catch (const std::invalid_argument& error) {
        throw http_error(restinio::status_bad_request(), error.what());
    }
}

http_error no_such_zone(std::int64_t id) {
    return http_error(restinio::status_not_found(), "No zone with id " + std::to_string(id));
}

// Runs a change of the zones: a refusal by the caps answers 400, a file that cannot be written
// 507, both {"success": false, "message"}; the zones stay as they were.
json_answer changing(const std::function<json_answer()>& change) {
    try {
        return change();
    } catch (const zone_refused& error) {
        throw http_error(restinio::status_bad_request(), error.what());
    } catch (const std::system_error& error) {
        console_logger("zones")->error("Zones not saved: {}", error.what());
        throw http_error(restinio::status_insufficient_storage(),
                         std::string("Not saved: ") + ZONES_FILE + " could not be written (" +
                             error.code().message() + "); the zones are unchanged");
    }
}

}  // namespace

void register_zone_routes(web_application& web, std::shared_ptr<zone_service> zones) {
    auto& router = web.router();
    auto& worker = web.worker();

    router.http_get("/api/zones", [zones](request_handle request, route_params) {
        return send_json(request, {restinio::status_ok(), {{"zones", zones->list_with_members()}}});
    });

    router.http_post("/api/zones", [zones, &worker](request_handle request, route_params) {
        const zone added = zone_of_body(parse_json_body(request), nullptr, zones->limits());
        return post_to_link_worker(worker, request, [zones, added] {
            return changing([&] {
                return json_answer{restinio::status_created(), zone_json(zones->add(added))};
            });
        });
    });

    const auto change = [zones, &worker](request_handle request, route_params params) {
        const auto id = zone_id_of(request, params);
        const auto body = parse_json_body(request);
        return post_to_link_worker(worker, request, [zones, id, body] {
            return changing([&] {
                const auto listed = zones->list();
                const auto current = std::find_if(listed.begin(), listed.end(),
                                                  [id](const zone& z) { return z.id == id; });
                if (current == listed.end()) throw no_such_zone(id);
                const auto changed =
                    zones->replace(id, zone_of_body(body, &*current, zones->limits()));
                if (!changed) throw no_such_zone(id);
                return json_answer{restinio::status_ok(), zone_json(*changed)};
            });
        });
    };
    router.http_put("/api/zones", change);
    router.http_put("/api/zones/:id", change);

    const auto remove = [zones, &worker](request_handle request, route_params params) {
        const auto id = zone_id_of(request, params);
        return post_to_link_worker(worker, request, [zones, id] {
            return changing([&] {
                if (!zones->remove(id)) throw no_such_zone(id);
                return json_answer{restinio::status_ok(), {{"success", true}, {"id", id}}};
            });
        });
    };
    router.http_delete("/api/zones", remove);
    router.http_delete("/api/zones/:id", remove);
}

}  // namespace app
