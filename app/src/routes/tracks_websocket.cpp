// "/ws/tracks", on the stream endpoint (io thread; each client has its own 0.1 s timer). Each
// client is sent the tracks predicted to the moment of its tick; while there are none, one empty
// array says so.
#include "app/routes/tracks_websocket.hpp"

#include <memory>

#include <df_report/millis.hpp>

#include "app/logging.hpp"
#include "app/tracking/tracking_settings.hpp"
#include "app/tracking/tracks_service.hpp"
#include "stream_endpoint.hpp"

namespace app {
namespace {

constexpr const char* kTracksPath = "/ws/tracks";

}  // namespace

void register_tracks_websocket(web_application& web, std::shared_ptr<stream_clients> streams) {
    const tracking_config settings = tracking_config_of(web.config().config);
    if (!settings.enabled) {
        console_logger("routes")->info("Tracking is off: no {}", kTracksPath);
        return;
    }
    // Lives as long as the endpoint's handler, that is as long as the web application.
    auto service = std::make_shared<tracks_service>(
        settings, web.pipeline().subscribers, &web.services().tracked_positions,
        &web.services().tracking, std::chrono::milliseconds(100), &web.pipeline().forgotten);
    register_stream_endpoint(
        web, std::move(streams), kTracksPath, [service]() -> stream_message_source {
            auto sent_empty = std::make_shared<bool>(true);
            return [service, sent_empty]() -> std::optional<restinio::writable_item_t> {
                const auto states = service->states_at(df_report::now_ms());
                if (states.empty() && *sent_empty) return std::nullopt;
                *sent_empty = states.empty();
                return restinio::writable_item_t{tracks_message(states)};
            };
        });
}

}  // namespace app
