// "/ws/tracks", on the stream endpoint (io thread; each client has its own 0.1 s timer). Each
// client is sent the tracker's newest message once.
#include "app/routes/tracks_websocket.hpp"

#include <memory>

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
    auto service = std::make_shared<tracks_service>(settings.tracker, web.pipeline().subscribers,
                                                    std::chrono::milliseconds(100),
                                                    &web.services().tracked_positions);
    register_stream_endpoint(
        web, std::move(streams), kTracksPath, [service]() -> stream_message_source {
            auto sent = std::make_shared<std::uint64_t>(0);
            return [service, sent]() -> std::optional<restinio::writable_item_t> {
                const auto newest = service->newest();
                if (newest.number == *sent || !newest.text) return std::nullopt;
                *sent = newest.number;
                return restinio::writable_item_t{std::string(*newest.text)};
            };
        });
}

}  // namespace app
