#pragma once
// The request-handling module ("routes"): its start-up actions and its endpoint groups. Each
// group registers its HTTP endpoints on the web application's router.

#include <exception>
#include <memory>
#include <string_view>

#include "app/configfile.hpp"
#include "app/http/http_response.hpp"
#include "app/site/floors.hpp"
#include "app/web_application.hpp"

namespace app {

// The module's start-up, in order: position engine and cloud module, loggers and the dump log,
// mode flags, pipeline state, endpoints, cloud callbacks, UDP receiver, saved anchors, interrupt
// handler. Throws std::runtime_error when a step fails.
void init_routes(web_application& web);

// GET and POST "/api/logging", GET "/time", GET "/api/restart".
void register_settings_routes(web_application& web);

// GET "/map": the ground floor's plan, or with "?floor=N" the plan of floor N of `floors`.
void register_floor_plan_routes(web_application& web, std::shared_ptr<const site_floors> floors);

// GET, POST "/api/floors", PUT and DELETE "/api/floors/N", POST "/api/floors/N/plan".
void register_floors_routes(web_application& web, std::shared_ptr<site_floors> floors);

// The ground floor as the floor-plan settings of `record` give it: its size and plan.
floor_info ground_floor(const appconfig& record);

// PUT "/api/floorplan", GET and POST "/api/floorplan_size", POST "/api/ui", GET "/api/configure":
// the four groups below. They run on the link worker.
void register_floor_plan_api_routes(web_application& web);

// PUT "/api/floorplan": the multipart upload of a new floor-plan image.
void register_floor_plan_upload_routes(web_application& web);

// GET and POST "/api/floorplan_size": the real size of the floor plan in metres.
void register_floor_plan_size_routes(web_application& web);

// POST "/api/ui": the switch between the local and the cloud positioning mode.
void register_ui_mode_routes(web_application& web);

// GET "/api/configure": the anchors for the configuration page.
void register_configure_routes(web_application& web);

// GET and POST "/api/tags/names": the tags' display names in "tag_names.json".
void register_tag_names_routes(web_application& web);

// GET "/api/ui" (the mode and the cloud URLs) and POST "/api/cloud_urls".
void register_ui_state_routes(web_application& web);

// The answer of a floor-plan endpoint whose request failed: the error logged under "routes" as
// "<endpoint>/ <error>" and {"success": false, "reason": "Internal error: <error>"}, status 200.
json_answer floor_plan_failure(std::string_view endpoint, std::exception_ptr error);

// GET "/api/status": the health figures of anchors, tags and the server.
void register_status_routes(web_application& web);

// GET "/metrics": the health figures in the Prometheus text format.
void register_metrics_routes(web_application& web);

// GET "/" (the user interface's "index.html").
void register_static_routes(web_application& web);

// Ends the reading loop, closes every anchor channel (releasing the ports) and the UDP receiver,
// and empties the anchor list. Run it on the link worker.
void close_link(pipeline& state);

// Before a restart: stops the link work in progress and closes the link (on the link worker), so
// the fresh start can open the same ports and bind the same UDP port.
void close_link_before_restart(web_application& web);

// SIGINT and SIGTERM end the process through signal_handler, on the io thread.
void install_interrupt_handler(web_application& web);

// Abandons the link work in progress, answers the requests that wait for the link worker with 503
// ("the server is stopping"), closes the link, writes the dump log's closing "]" (when logging is
// on) and its buffer, and ends the web application, after which the program exits with status 0.
void signal_handler(web_application& web, int signal);

}  // namespace app
