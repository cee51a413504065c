// Start-up of the request-handling module. The steps that other parts of the server bring are
// named functions below; each says what arrives there.
#include <stdexcept>
#include <string>

#include <lsq_locator/lsq_locator.hpp>

#include "app/dump_log.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/routes.hpp"

namespace app {
namespace {

// Extension point: the cloud module's load-time actions, including its own endpoints.
void load_cloud_module(web_application&) {}

// Extension point: the direction-finding pipeline's shared state (anchor list, coordinate buffer
// of 16 entries, per-tag last-send map, running flag, coordinate and serial-port locks).
void create_pipeline_state() {}

// Extension point: the anchor endpoints ("/api/rescan", "/api/anchor", "/api/anchors",
// "/api/clear", "/api/udp", "/api/useuart") and the floor-plan upload and size endpoints.
void register_anchor_routes(web_application&) {}

// Extension point: the position websocket "/ws/angles" on web.websockets().
void register_position_websocket(web_application&) {}

// Extension point: hands the cloud module runEngineOrvane and the anchor-scan callback.
void connect_cloud_callbacks(web_application&) {}

// Extension point: the UDP report receiver on `udp_port`; a port that cannot be bound is
// reported and start-up goes on without a receiver.
void start_udp_receiver() {}

// Extension point: re-opens the anchors saved in ANCHOR_CONFIG_FILE.
void reload_anchor_config() {}

}  // namespace

void init_routes(web_application& web) {
    try {
        lsq_locator::load();
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("Unable to load the position engine: ") +
                                 error.what());
    }
    load_cloud_module(web);

    console_logger("routes", spdlog::level::info);
    open_dump_log(DUMP_LOG_FILE);

    copy_mode_flags(web.config().config);

    create_pipeline_state();

    register_settings_routes(web);
    register_floor_plan_routes(web);
    register_anchor_routes(web);
    register_position_websocket(web);
    register_static_routes(web);

    connect_cloud_callbacks(web);
    if (use_udp) start_udp_receiver();
    if (!use_orvane) reload_anchor_config();

    install_interrupt_handler(web);
}

}  // namespace app
