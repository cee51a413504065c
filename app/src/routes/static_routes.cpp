// The user interface's entry page; its other files are the static files of the web application.
#include <iostream>

#include "app/http/http_response.hpp"
#include "app/logging.hpp"
#include "app/routes/routes.hpp"

namespace app {

void register_static_routes(web_application& web) {
    web.router().http_get("/", [&web](request_handle request, route_params) {
        console_logger("routes")->info("Sending index.html");
        try {
            return send_file(request, web.static_folder() / "index.html");
        } catch (const std::exception& error) {
            std::cout << error.what() << std::endl;
            return send_failure(request, restinio::status_internal_server_error(),
                                "Internal server error");
        }
    });
}

}  // namespace app
