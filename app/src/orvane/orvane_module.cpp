#include "app/orvane/cloud_routes.hpp"
#include "app/orvane/model_positions.hpp"
#include "app/orvane/orvane.hpp"
#include "cloud_messages.hpp"

namespace app::orvane {

std::shared_ptr<cloud_client> load_cloud_module(web_application& web) {
    auto module = std::make_shared<cloud_client>(read_cloud_settings(web.config().config),
                                                 web.pipeline().health);
    module->set_publish_gate([&role = web.services().cluster] { return role.active(); });
    orvane_log();
    if (module->settings().kivotra_url.empty()) {
        orvane_log()->warn("\"kivotra_url\" is not set: cloud calls will fail");
    }
    register_cloud_routes(web, module);
    register_position_websocket(web, module);
    install_model_position_reporting(web.pipeline(), module);
    if (!module->settings().use_websocket) {
        module->start_senders();
        // The senders count into the pipeline's health figures, and the pipeline's model step
        // holds the module: they end with the services the web application keeps, before the
        // pipeline.
        web.keep(std::shared_ptr<void>(nullptr, [module](void*) { module->stop_senders(); }));
    }
    web.keep(module);
    return module;
}

}  // namespace app::orvane
