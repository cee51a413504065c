// Start-up of the request-handling module. The steps that other parts of the server bring are
// named functions below; each says what arrives there.
#include <memory>
#include <stdexcept>
#include <string>

#include <lsq_locator/lsq_locator.hpp>

#include "app/alerts/alerts.hpp"
#include "app/anchors/anchor_config_file.hpp"
#include "app/cluster/cluster_module.hpp"
#include "app/dump_log.hpp"
#include "app/log_settings.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/mqtt/mqtt_service.hpp"
#include "app/omlox/omlox_module.hpp"
#include "app/orvane/orvane.hpp"
#include "app/orvane/run_engine.hpp"
#include "app/pipeline/health_settings.hpp"
#include "app/pipeline/reading_settings.hpp"
#include "app/routes/anchor_routes.hpp"
#include "app/routes/angles_websocket.hpp"
#include "app/routes/calibration_routes.hpp"
#include "app/routes/positions_websocket.hpp"
#include "app/routes/routes.hpp"
#include "app/routes/tracks_websocket.hpp"
#include "app/site/coverage.hpp"
#include "app/site/floors.hpp"
#include "app/streams/udp_drain.hpp"
#include "app/zones/history_and_zones.hpp"

namespace app {
namespace {

// Extension point: the cloud module's load-time actions, including its own endpoints.
std::shared_ptr<orvane::cloud_client> load_cloud_module(web_application& web) {
    return orvane::load_cloud_module(web);
}

// Extension point: hands the cloud module runEngineOrvane and the anchor-scan callback.
void connect_cloud_callbacks(web_application& web, orvane::cloud_client& module) {
    orvane::connect_cloud_callbacks(web.pipeline(), module);
}

}  // namespace

void init_routes(web_application& web) {
    // Both logs are capped and written by threads of their own, off the reading loop.
    const log_settings logs = read_log_settings(web.config().config);
    try {
        lsq_locator::load(
            {.max_bytes = logs.max_bytes, .keep_files = logs.keep_files, .writer_thread = true});
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("Unable to load the position engine: ") +
                                 error.what());
    }
    lsq_locator::log_lsalg = logs.engine_log;
    const auto cloud = load_cloud_module(web);

    console_logger("routes", spdlog::level::info);
    web.pipeline().dump_log.open(
        DUMP_LOG_FILE,
        {.max_bytes = logs.max_bytes, .keep_files = logs.keep_files, .writer_thread = true});

    copy_mode_flags(web.pipeline().flags, web.config().config);
    copy_health_settings(web.config().config, web.pipeline().health.settings);
    copy_coverage_settings(web.config().config, web.pipeline().coverage);
    copy_reading_settings(web.config().config, web.pipeline());

    register_settings_routes(web);
    // The site's floors, kept in the data folder beside "config.json".
    const auto floors = std::make_shared<site_floors>(FLOORS_FILE);
    floors->load();
    register_floor_plan_routes(web, floors);
    register_floors_routes(web, floors);
    register_floor_plan_api_routes(web);
    register_anchor_routes(web);
    register_tag_names_routes(web);
    register_ui_state_routes(web);
    // Both position streams keep direction finding on while any of their clients is connected.
    const auto streams = std::make_shared<stream_clients>(web);
    register_angles_websocket(web, streams);
    register_positions_websocket(web, streams);
    register_status_routes(web);
    register_metrics_routes(web);
    register_cluster(web);
    const auto mqtt = start_mqtt(web, streams);
    register_history_and_zones(web);
    register_omlox(web, streams);
    register_tracks_websocket(web, streams);
    register_calibration_routes(web);
    // Kept after the broker service, so it ends first and the state it reads stays.
    start_alerts(web, [mqtt = mqtt.get()] { return mqtt->connection_state(); });
    register_static_routes(web);

    connect_cloud_callbacks(web, *cloud);
    auto& pipeline = web.pipeline();
    if (pipeline.flags.use_udp) start_udp_receiver(pipeline);
    start_udp_drain(web);
    if (!pipeline.flags.use_orvane) {
        load_anchor_config(pipeline.anchors, pipeline.flags, pipeline.udp_receiver(),
                           network_scan_settings_of(pipeline));
    }

    install_interrupt_handler(web);
    close_link_before_restart(web);
}

}  // namespace app
