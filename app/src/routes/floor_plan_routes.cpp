// Floor-plan endpoints. The record's floor plan changes with uploads on the link worker, so the
// handlers that read it run there too.
#include "app/http/http_response.hpp"
#include "app/logging.hpp"
#include "app/routes/routes.hpp"

namespace app {

void register_floor_plan_routes(web_application& web) {
    web.router().http_get("/map", [&web](request_handle request, route_params) {
        return post_response_to_link_worker(
            web.worker(), request, [&web](const request_handle& req) {
                const std::string floor_plan = web.config().current_floor_plan;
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
