#pragma once
// The request-handling module ("routes"): its start-up actions and its endpoint groups. Each
// group registers its HTTP endpoints on the web application's router.

#include "app/web_application.hpp"

namespace app {

// The module's start-up, in order: position engine and cloud module, loggers and the dump log,
// mode flags, pipeline state, endpoints, cloud callbacks, UDP receiver, saved anchors, interrupt
// handler. Throws std::runtime_error when a step fails.
void init_routes(web_application& web);

// GET and POST "/api/logging", GET "/time", GET "/api/restart".
void register_settings_routes(web_application& web);

// GET "/map".
void register_floor_plan_routes(web_application& web);

// PUT "/api/floorplan", GET and POST "/api/floorplan_size", POST "/api/ui", GET "/api/configure".
void register_floor_plan_api_routes(web_application& web);

// GET "/" (the user interface's "index.html").
void register_static_routes(web_application& web);

// SIGINT and SIGTERM end the process through signal_handler, on the io thread.
void install_interrupt_handler(web_application& web);

// Stops what runs, writes the dump log's closing "]" (when logging is on) and its buffer, and ends
// the web application, after which the program exits with status 0.
void signal_handler(web_application& web, int signal);

}  // namespace app
