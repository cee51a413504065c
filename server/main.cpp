// The positioning web server: loads the configuration, sets up the web application and the
// request-handling module, and serves HTTP and websockets on 127.0.0.1 until interrupted.
#include <exception>

#include <Magick++.h>

#include "app/configfile.hpp"
#include "app/floor_plan_image.hpp"
#include "app/logging.hpp"
#include "app/restart.hpp"
#include "app/routes.hpp"
#include "app/session_key.hpp"
#include "app/web_application.hpp"
#include "app/websocket_routing.hpp"

int main(int argc, char** argv) {
    app::remember_command_line(argc, argv);
    app::init_console_logging();
    Magick::InitializeMagick(argc > 0 ? argv[0] : nullptr);
    app::restrict_image_codecs();

    auto config = app::load_config();
    if (!config) return -1;

    int status = 1;
    try {
        app::web_application web(std::move(*config), app::server_port_from_environment(),
                                 app::session_key_from_environment());
        app::init_routes(web);
        // Browsers see the restart as the server going away (1001), not as a broken connection.
        app::add_restart_preparation([&web] {
            app::say_goodbye_to_websockets(web.io_context(), std::chrono::seconds(1));
        });
        status = web.run();
    } catch (const std::exception& error) {
        app::console_logger("root")->critical("Start-up failed: {}", error.what());
        status = 1;
    }
    spdlog::shutdown();
    return status;
}
