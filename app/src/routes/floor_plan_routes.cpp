// Floor-plan endpoints. The record's floor plan changes with uploads on the link worker, so the
// handlers that read it run there too.
#include <filesystem>

#include "app/http/http_response.hpp"
#include "app/logging.hpp"
#include "app/routes/routes.hpp"

namespace app {
namespace {

// The level of "?floor=N", 0 without one; throws http_error (400) for a query that names none.
int requested_floor(const request_handle& request) {
    const auto query = [&] {
        try {
            return restinio::parse_query(request->header().query());
        } catch (const std::exception&) {
            throw http_error(restinio::status_bad_request(),
                             "The query string is not valid URL encoding");
        }
    }();
    const auto text = query.get_param("floor");
    if (!text) return 0;
    const auto level = floor_level(*text);
    if (!level) throw http_error(restinio::status_bad_request(), "No such floor level");
    return *level;
}

}  // namespace

void register_floor_plan_routes(web_application& web, std::shared_ptr<const site_floors> floors) {
    web.router().http_get("/map", [&web, floors](request_handle request, route_params) {
        const int level = requested_floor(request);
        return post_response_to_link_worker(
            web.worker(), request, [&web, floors, level](const request_handle& req) {
                std::string floor_plan = web.config().current_floor_plan;
                if (level != 0) {
                    const auto floor = floors->find(level);
                    if (!floor || floor->plan.empty()) {
                        return send_failure(req, restinio::status_not_found(),
                                            "Floor " + std::to_string(level) + " has no plan");
                    }
                    floor_plan =
                        (std::filesystem::path(web.config().floor_plans) / floor->plan).string();
                }
                console_logger("routes")->info("/map Sending floor plan '{}'", floor_plan);
                try {
                    return send_file(req, floor_plan, /*modified_now=*/true);
                } catch (const std::exception& error) {
                    console_logger("routes")->error("/map {}", error.what());
                    return send_failure(req, restinio::status_internal_server_error(),
                                        "Internal server error");
                }
            });
    });
}

}  // namespace app
