// Start-up of history and zones. The web application keeps the module's lifetime and ends it
// before the pipeline's position feed: its destructor unregisters the listeners (waiting for a
// call under way) before the recorder writes what is queued and stops.
#include "app/history/history_module.hpp"

#include <memory>

#include "app/logging.hpp"
#include "app/pipeline/position_feed.hpp"
#include "app/restart.hpp"
#include "history_state.hpp"

namespace app {
namespace {

struct module_lifetime {
    explicit module_lifetime(position_feed& positions) : positions(positions) {}
    module_lifetime(const module_lifetime&) = delete;
    module_lifetime& operator=(const module_lifetime&) = delete;

    position_feed& positions;
    std::shared_ptr<history_and_zones> state;
    std::uint64_t feed_listener = 0;
    std::uint64_t event_listener = 0;

    ~module_lifetime() {
        if (feed_listener != 0) positions.remove(feed_listener);
        if (event_listener != 0) zone_event_feed().remove(event_listener);
        set_history_status_source(nullptr);
    }
};

std::unique_ptr<history_recorder> open_recorder(const history_settings& settings) {
    const auto log = console_logger("history", spdlog::level::info);
    if (!settings.enabled) {
        log->info("History is off");
        return nullptr;
    }
    try {
        auto recorder =
            std::make_unique<history_recorder>(open_sqlite_history(HISTORY_FILE), settings);
        log->info("History in '{}': every {} ms per tag, kept {} days", HISTORY_FILE,
                  settings.interval_ms, settings.days);
        return recorder;
    } catch (const std::exception& error) {
        log->error("History is off: {}", error.what());
        set_history_open_error(error.what());
        return nullptr;
    }
}

}  // namespace

void register_history_and_zones(web_application& web) {
    auto& positions = web.pipeline().positions;
    // Made before the lifetime below, so destroyed after it.
    auto& events = zone_event_feed();
    const auto kept = std::make_shared<module_lifetime>(positions);
    web.keep(kept);
    module_lifetime& lifetime = *kept;

    auto state = std::make_shared<history_and_zones>();
    state->recorder = open_recorder(history_settings_from(web.config().config));
    state->zones = std::make_unique<zone_service>(ZONES_FILE, events);
    lifetime.state = state;
    if (state->recorder) set_history_status_source(state->recorder.get());

    if (state->recorder) {
        // A restart executes the program anew: what is queued is written first.
        add_restart_preparation([recorder = state->recorder.get()] { recorder->flush(); });
        lifetime.event_listener =
            events.add([recorder = state->recorder.get()](const zone_event& event) {
                recorder->record_event(event);
            });
    }
    lifetime.feed_listener = positions.add([raw = state.get()](const lean_position_list& list) {
        if (!list) return;
        if (raw->recorder) raw->recorder->record_positions(*list);
        raw->zones->follow(*list);
    });

    register_history_routes(web, state);
    register_zone_routes(web, state);
    register_events_websocket(web);
}

}  // namespace app
