// Start-up of history and zones. The web application keeps the module's lifetime and ends it
// before the pipeline's position feed: its destructor unregisters the listeners (waiting for a
// call under way) before the recorder writes what is queued and stops.
#include "app/zones/history_and_zones.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "app/cluster/cluster_role.hpp"
#include "app/cluster/cluster_settings.hpp"
#include "app/history/history_backend.hpp"
#include "app/history/history_routes.hpp"
#include "app/history/history_settings.hpp"
#include "app/http/link_worker.hpp"
#include "app/logging.hpp"
#include "app/mqtt/mqtt_settings.hpp"
#include "app/pipeline/forgotten_tags.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/position_feed.hpp"
#include "app/restart.hpp"
#include "app/tracking/chosen_positions.hpp"
#include "app/zones/zone_settings.hpp"
#include "zones/events_websocket.hpp"
#include "zones/zone_routes.hpp"

namespace app {
namespace {

// Writes the positions of `list` whose tags this server publishes: all of them on the active
// server of a site without partitions, and the tags of the partitions held with them.
void record_publishable(history_recorder& recorder, const cluster_role& role,
                        const std::vector<lean_position>& list) {
    const auto mine = [&](const lean_position& p) { return role.may_publish(p.tag); };
    if (std::all_of(list.begin(), list.end(), mine)) {
        recorder.record_positions(list);
        return;
    }
    std::vector<lean_position> kept;
    std::copy_if(list.begin(), list.end(), std::back_inserter(kept), mine);
    if (!kept.empty()) recorder.record_positions(kept);
}

// What the feed's listener and the endpoints share: the recorder (null while history is off) and
// the zones.
struct history_and_zones {
    explicit history_and_zones(const pipeline& source) : source(source) {}

    const pipeline& source;
    std::shared_ptr<history_recorder> recorder;
    std::shared_ptr<zone_service> zones;
    // Tags the reading loop forgot, dropped by the feed's listener on its own thread.
    forgotten_tag_inbox forgotten;

    void drop_forgotten() {
        const auto taken = forgotten.take();
        if (taken.overflowed) {
            // Names were lost: keep only the tags the reading loop still knows.
            const auto known_tags = published_tag_status(source);
            std::unordered_set<std::string_view> names;
            names.reserve(known_tags->size());
            for (const auto& tag : *known_tags) names.insert(tag.tag);
            const auto known = [&names](std::string_view tag) { return names.count(tag) != 0; };
            if (recorder) recorder->keep_only(known);
            zones->keep_only(known);
        }
        for (const auto& list : taken.lists) {
            if (recorder) recorder->forget_tags(*list);
            zones->forget_tags(*list);
        }
    }
};

struct module_lifetime {
    module_lifetime(position_feed& positions, forgotten_tags& forgotten,
                    zone_event_subscribers& events, app::history_status& status)
        : positions(positions), forgotten(forgotten), events(events), status(status) {}
    module_lifetime(const module_lifetime&) = delete;
    module_lifetime& operator=(const module_lifetime&) = delete;

    position_feed& positions;
    forgotten_tags& forgotten;
    zone_event_subscribers& events;
    app::history_status& status;
    std::shared_ptr<history_and_zones> state;
    std::uint64_t feed_listener = 0;
    std::uint64_t event_listener = 0;
    std::uint64_t forgotten_listener = 0;
    std::shared_ptr<link_worker> queries;
    // The recorder's positions when "tracking" chooses the tracked ones.
    std::unique_ptr<chosen_positions> recorded;

    ~module_lifetime() {
        recorded.reset();
        // Queued queries are dropped; their requests end with the server.
        if (queries) queries->stop();
        if (forgotten_listener != 0) forgotten.remove(forgotten_listener);
        if (feed_listener != 0) positions.remove(feed_listener);
        if (event_listener != 0) events.remove(event_listener);
        status.set_source(nullptr);
    }
};

std::shared_ptr<history_recorder> open_recorder(const nlohmann::ordered_json& config,
                                                const history_settings& settings,
                                                app::history_status& status) {
    const auto log = console_logger("history", spdlog::level::info);
    if (!settings.enabled) {
        log->info("History is off");
        return nullptr;
    }
    try {
        auto opened = open_history_store(config, mqtt_settings_from_config(config).site,
                                         cluster_settings_from(config).name);
        auto recorder = std::make_shared<history_recorder>(std::move(opened.store), settings);
        log->info("History in {}: every {} ms per tag, kept {} days", opened.where,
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
    const auto kept =
        std::make_shared<module_lifetime>(positions, web.pipeline().forgotten, events, status);
    web.keep(kept);
    module_lifetime& lifetime = *kept;

    auto state = std::make_shared<history_and_zones>(web.pipeline());
    state->recorder =
        open_recorder(web.config().config, history_settings_from(web.config().config), status);
    state->zones =
        std::make_shared<zone_service>(ZONES_FILE, events, zone_limits_from(web.config().config));
    lifetime.state = state;
    web.services().site_zones = [zones = std::weak_ptr<const zone_service>(state->zones)] {
        std::vector<nlohmann::ordered_json> list;
        if (const auto held = zones.lock()) {
            for (const auto& zone : held->list()) list.push_back(zone_json(zone));
        }
        return list;
    };
    if (state->recorder) status.set_source(state->recorder.get());

    if (state->recorder) {
        // A restart executes the program anew: what is queued is written first.
        add_restart_preparation([recorder = state->recorder.get()] { recorder->flush(); });
        lifetime.event_listener =
            events.add([recorder = state->recorder.get(),
                        &role = web.services().cluster](const zone_event& event) {
                if (role.may_publish(event.tag)) recorder->record_event(event);
            });
    }
    lifetime.forgotten_listener = web.pipeline().forgotten.add(
        [raw = state.get()](const forgotten_tag_list& tags) { raw->forgotten.put(tags); });
    // The tracked positions, when chosen, reach the recorder on the feed's thread too.
    const bool record_tracked = tracked_positions_chosen(web.config().config);
    if (state->recorder && record_tracked) {
        lifetime.recorded = std::make_unique<chosen_positions>(
            web.config().config, positions, web.services().tracked_positions,
            [raw = state.get(), &role = web.services().cluster](const lean_position_list& list) {
                // The site's active server writes its history; a standby's rows would be
                // duplicates.
                if (role.active()) record_publishable(*raw->recorder, role, *list);
            });
    }
    lifetime.feed_listener =
        positions.add([raw = state.get(), record_tracked,
                       &role = web.services().cluster](const lean_position_list& list) {
            raw->drop_forgotten();
            if (!list) return;
            // The site's active server writes its history; a standby's rows would be duplicates.
            if (raw->recorder && !record_tracked && role.active()) {
                record_publishable(*raw->recorder, role, *list);
            }
            raw->zones->follow(*list);
        });

    // The history's queries wait for no scan and hold up no "/time": a worker of their own.
    lifetime.queries = std::make_shared<link_worker>();
    register_history_routes(web, state->recorder, lifetime.queries);
    register_zone_routes(web, state->zones);
    register_events_websocket(web);
}

}  // namespace app
