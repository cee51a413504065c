// POST "/api/ui": switches between the local positioning mode (anchors driven by AT commands and
// placed on the floor plan) and the cloud mode. A switch resets the anchor link, so it runs on the
// link worker; back in local mode the saved anchors are restored.
#include <string>

#include "app/anchors/anchor_config_file.hpp"
#include "app/configfile.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/df_control.hpp"
#include "app/routes/routes.hpp"
#include "app/unsaved_change.hpp"

namespace app {
namespace {

json_answer switch_mode(pipeline& state, appconfig& record) {
    reset(state);
    mode_flags& flags = state.flags;
    flags.use_orvane = !flags.use_orvane;
    flags.use_pelcor = !flags.use_pelcor;
    bool saved = replace_configfile_element(record, "use_orvane", flags.use_orvane.load());
    saved = replace_configfile_element(record, "use_pelcor", flags.use_pelcor.load()) && saved;
    if (!flags.use_orvane)
        load_anchor_config(state.anchors, flags, state.udp_receiver(),
                           network_scan_settings_of(state));
    console_logger("routes")->info("/api/ui Switched to {} mode",
                                   flags.use_orvane ? "orvane" : "local");
    json_answer answer{restinio::status_ok(),
                       {{"success", true}, {"message", "switched UI mode successfully"}}};
    if (!saved) return not_saved(std::move(answer), kConfigNotSaved);
    return answer;
}

json_answer select_mode(pipeline& state, appconfig& record, const nlohmann::json& ui) {
    const auto answer = [](bool success, const char* message) {
        return json_answer{restinio::status_ok(), {{"success", success}, {"message", message}}};
    };
    if (ui == "orvane") {
        if (state.flags.use_orvane) {
            return answer(true, "no need to switch, already in orvane mode");
        }
        return switch_mode(state, record);
    }
    if (ui == "local") {
        if (!state.flags.use_orvane) {
            return answer(true, "no need to switch, already in local UI mode");
        }
        return switch_mode(state, record);
    }
    // The handler lets nothing else through.
    return answer(false, "something went wrong");
}

}  // namespace

void register_ui_mode_routes(web_application& web) {
    web.router().http_post("/api/ui", [&web](request_handle request, route_params) {
        const auto body = parse_json_body(request);
        const auto found = body.is_object() ? body.find("ui") : body.end();
        if (found == body.end() || (*found != "local" && *found != "orvane")) {
            throw http_error(restinio::status_bad_request(),
                             "expected {\"ui\": \"local\"} or {\"ui\": \"orvane\"}");
        }
        nlohmann::json ui = *found;
        return post_to_link_worker(web.worker(), request, [&web, ui = std::move(ui)] {
            return select_mode(web.pipeline(), web.config(), ui);
        });
    });
}

}  // namespace app
