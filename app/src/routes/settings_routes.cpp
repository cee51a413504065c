// Settings endpoints: the dump-log switch, the server time and the restart.
#include <chrono>

#include "app/configfile.hpp"
#include "app/http/http_response.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/restart.hpp"
#include "app/routes/routes.hpp"
#include "app/unsaved_change.hpp"

namespace app {

void register_settings_routes(web_application& web) {
    auto& router = web.router();

    router.http_get("/api/logging", [&web](request_handle request, route_params) {
        return send_json(request, {restinio::status_ok(),
                                   {{"logging", web.pipeline().flags.df_logger_on.load()}}});
    });

    router.http_post("/api/logging", [&web](request_handle request, route_params) {
        const bool logging = parse_json_body(request).at("logging").get<bool>();
        return post_to_link_worker(web.worker(), request, [&web, logging] {
            web.pipeline().flags.df_logger_on = logging;
            const json_answer answer{restinio::status_ok(), {{"logging", logging}}};
            if (!replace_configfile_element(web.config(), "logging", logging)) {
                return not_saved(answer, kConfigNotSaved);
            }
            return answer;
        });
    });

    router.http_get("/time", [](request_handle request, route_params) {
        const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
        const double seconds = std::chrono::duration<double>(since_epoch).count();
        return send_json(request, {restinio::status_ok(), {{"time", seconds}}});
    });

    router.http_get("/api/restart", [](request_handle request, route_params) {
        console_logger("routes")->info("/api/restart Restarting in {} ms", RESTART_DELAY.count());
        schedule_restart();
        return send_json(request, {restinio::status_ok(),
                                   {{"success", true}, {"message", "Server is restarting"}}});
    });
}

}  // namespace app
