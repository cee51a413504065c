// GET "/api/configure": the anchors for the configuration page. With enough configured anchors in
// memory they answer at once; otherwise the saved anchor configuration is restored, and failing
// that the anchors are scanned for. Runs on the link worker, as restoring and scanning change the
// anchor list.
#include <algorithm>

#include "app/anchors/anchor_config_file.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/routes/anchor_routes.hpp"
#include "app/routes/routes.hpp"
#include "app/server_stop.hpp"

namespace app {
namespace {

using nlohmann::ordered_json;

bool enough_configured_anchors(const std::vector<anchor_ptr>& list) {
    return list.size() >= static_cast<std::size_t>(min_number_of_anchors) &&
           std::all_of(list.begin(), list.begin() + min_number_of_anchors,
                       [](const anchor_ptr& anchor) { return anchor->config() != nullptr; });
}

ordered_json anchor_entries(const anchor_list& anchors) {
    auto entries = ordered_json::array();
    for (const auto held = anchors.snapshot(); const auto& anchor : *held) {
        const auto config = anchor->config();
        entries.push_back({{"com", anchor->com()},
                           {"config", config ? *config : ordered_json(nullptr)},
                           {"mac", anchor->mac}});
    }
    return entries;
}

json_answer configured_anchors(pipeline& state) {
    const auto log = console_logger("routes");
    const auto snapshot = state.anchors.snapshot();
    for (const auto& anchor : *snapshot) {
        const auto config = anchor->config();
        log->info("/api/configure/: {}", config ? config->dump() : "null");
    }
    if (enough_configured_anchors(*snapshot) ||
        load_anchor_config(state.anchors, state.flags, state.udp_receiver(),
                           network_scan_settings_of(state))) {
        return {restinio::status_ok(),
                {{"anchors", anchor_entries(state.anchors)}, {"success", true}}};
    }
    log->info("api/configureFalling back to scan anchors");
    return {restinio::status_ok(), scanAnchors(state)};
}

}  // namespace

void register_configure_routes(web_application& web) {
    web.router().http_get("/api/configure", [&web](request_handle request, route_params) {
        return post_to_link_worker(web.worker(), request, [&web] {
            try {
                return configured_anchors(web.pipeline());
            } catch (const server_stopping_error&) {
                throw;
            } catch (const std::exception& error) {
                console_logger("routes")->error(": /api/configure/ {}", error.what());
                return json_answer{restinio::status_internal_server_error(),
                                   {{"success", false}, {"message", "Internal server error"}}};
            }
        });
    });
}

}  // namespace app
