// GET and POST "/api/mqtt": the MQTT settings with "run_without_clients" and the connection's
// state. A change is checked whole, written to "config.json" and applied at once.
#include <memory>
#include <stdexcept>

#include "app/configfile.hpp"
#include "app/http/http_response.hpp"
#include "app/http/link_worker.hpp"
#include "app/logging.hpp"
#include "app/mqtt/mqtt_service.hpp"
#include "app/pipeline/broker_reports.hpp"
#include "app/pipeline/position_feed.hpp"
#include "app/pipeline/result_subscribers.hpp"
#include "app/unsaved_change.hpp"
#include "app/web_application.hpp"

namespace app {
namespace {

bool run_without_clients(const appconfig& config) {
    const auto found = config.config.find("run_without_clients");
    return found != config.config.end() && found->is_boolean() && found->get<bool>();
}

nlohmann::ordered_json settings_answer(const appconfig& config, const mqtt_service& service) {
    return {{"success", true},
            {"mqtt", to_json(mqtt_settings_from_config(config.config))},
            {"run_without_clients", run_without_clients(config)},
            {"connection", service.connection_state()}};
}

}  // namespace

std::shared_ptr<mqtt_service> start_mqtt(web_application& web,
                                         std::shared_ptr<stream_clients> streams) {
    // The web application keeps it; the handlers below end before it does.
    const auto service = std::make_shared<mqtt_service>(web, std::move(streams));
    web.keep(service);
    std::string problem;
    const auto settings = mqtt_settings_from_config(web.config().config, &problem);
    if (!problem.empty()) console_logger("mqtt")->error("config.json \"mqtt\": {}", problem);
    service->apply(settings, run_without_clients(web.config()));

    auto& router = web.router();
    router.http_get("/api/mqtt", [&web, raw = service.get()](request_handle request, route_params) {
        return post_to_link_worker(web.worker(), request, [&web, raw] {
            return json_answer{restinio::status_ok(), settings_answer(web.config(), *raw)};
        });
    });
    router.http_post("/api/mqtt", [&web, raw = service.get()](request_handle request,
                                                              route_params) {
        const nlohmann::json body = parse_json_body(request);
        if (!body.is_object())
            throw http_error(restinio::status_bad_request(), "Expected a JSON object");
        return post_to_link_worker(web.worker(), request, [&web, raw, body] {
            auto& config = web.config();
            mqtt_settings settings = mqtt_settings_from_config(config.config);
            bool headless = run_without_clients(config);
            nlohmann::json changes = body;
            if (const auto found = changes.find("run_without_clients"); found != changes.end()) {
                if (!found->is_boolean()) {
                    return json_answer{
                        restinio::status_bad_request(),
                        {{"success", false},
                         {"message", "\"run_without_clients\" must be true or false"}}};
                }
                headless = found->get<bool>();
                changes.erase(found);
            }
            try {
                settings = merge_mqtt_settings(settings, changes);
            } catch (const std::invalid_argument& error) {
                return json_answer{restinio::status_bad_request(),
                                   {{"success", false}, {"message", error.what()}}};
            }
            bool saved = replace_configfile_element(config, "mqtt", to_json(settings));
            saved = replace_configfile_element(config, "run_without_clients", headless) && saved;
            raw->apply(settings, headless);
            json_answer answer{restinio::status_ok(), settings_answer(config, *raw)};
            if (!saved) return not_saved(answer, kConfigNotSaved);
            return answer;
        });
    });
    return service;
}

}  // namespace app
