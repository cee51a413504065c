// Start-up of history and zones. The web application keeps the module's lifetime and ends it
// before the pipeline's position feed: its destructor unregisters the listeners (waiting for a
// call under way) before the recorder writes what is queued and stops.
#include "app/zones/history_and_zones.hpp"
#include "app/tracking/chosen_positions.hpp"

#include <memory>

#include "app/history/history_routes.hpp"
#include "app/history/history_settings.hpp"
#include "app/logging.hpp"
#include "app/pipeline/position_feed.hpp"
#include "app/restart.hpp"
#include "zones/events_websocket.hpp"
#include "zones/zone_routes.hpp"

namespace app {
namespace {

// What the feed's listener and the endpoints share: the recorder (null while history is off) and
// the zones.
struct history_and_zones {
    std::shared_ptr<history_recorder> recorder;
    std::shared_ptr<zone_service> zones;
};

struct module_lifetime {
    module_lifetime(position_feed& positions, zone_event_subscribers& events,
                    app::history_status& status)
        : positions(positions), events(events), status(status) {}
    module_lifetime(const module_lifetime&) = delete;
    module_lifetime& operator=(const module_lifetime&) = delete;

    position_feed& positions;
    zone_event_subscribers& events;
    app::history_status& status;
    std::shared_ptr<history_and_zones> state;
    std::uint64_t feed_listener = 0;
    std::uint64_t event_listener = 0;
    // The recorder's positions when "tracking" chooses the tracked ones.
    std::unique_ptr<chosen_positions> recorded;

    ~module_lifetime() {
        recorded.reset();
        if (feed_listener != 0) positions.remove(feed_listener);
        if (event_listener != 0) events.remove(event_listener);
        status.set_source(nullptr);
    }
};

std::shared_ptr<history_recorder> open_recorder(const history_settings& settings,
                                                app::history_status& status) {
    const auto log = console_logger("history", spdlog::level::info);
    if (!settings.enabled) {
        log->info("History is off");
        return nullptr;
    }
    try {
        auto recorder =
            std::make_shared<history_recorder>(open_sqlite_history(HISTORY_FILE), settings);
        log->info("History in '{}': every {} ms per tag, kept {} days", HISTORY_FILE,
                  settings.interval_ms, settings.days);
        return recorder;
    } catch (const std::exception& error) {
        log->error("History is off: {}", error.what());
        status.set_open_error(error.what());
        return nullptr;
    }
}

}  // namespace

void register_history_and_zones(web_application& web) {
    auto& positions = web.pipeline().positions;
    // Both outlive the lifetime below: they are the web application's.
    auto& events = web.services().zone_events;
    auto& status = web.services().history;
    const auto kept = std::make_shared<module_lifetime>(positions, events, status);
    web.keep(kept);
    module_lifetime& lifetime = *kept;

    auto state = std::make_shared<history_and_zones>();
    state->recorder = open_recorder(history_settings_from(web.config().config), status);
    state->zones = std::make_shared<zone_service>(ZONES_FILE, events);
    lifetime.state = state;
    if (state->recorder) status.set_source(state->recorder.get());

    if (state->recorder) {
        // A restart executes the program anew: what is queued is written first.
        add_restart_preparation([recorder = state->recorder.get()] { recorder->flush(); });
        lifetime.event_listener =
            events.add([recorder = state->recorder.get()](const zone_event& event) {
                recorder->record_event(event);
            });
    }
    if (state->recorder) {
        lifetime.recorded = std::make_unique<chosen_positions>(
            web.config().config, positions, web.services().tracked_positions,
            [raw = state.get()](const lean_position_list& list) {
                if (list) raw->recorder->record_positions(*list);
            });
    }
    lifetime.feed_listener = positions.add([raw = state.get()](const lean_position_list& list) {
        if (!list) return;
        raw->zones->follow(*list);
    });

    register_history_routes(web, state->recorder);
    register_zone_routes(web, state->zones);
    register_events_websocket(web);
}

}  // namespace app
