#include <stdexcept>

#include <thread_safety/mutex.hpp>

#include "app/orvane/cloud_routes.hpp"
#include "app/orvane/model_positions.hpp"
#include "app/orvane/orvane.hpp"
#include "cloud_messages.hpp"

namespace app::orvane {
namespace {

thread_safety::mutex module_mutex;
std::shared_ptr<cloud_client> the_module GUARDED_BY(module_mutex);

std::shared_ptr<cloud_client> loaded_module() {
    auto module = cloud_module();
    if (!module) throw std::runtime_error("The cloud module is not loaded");
    return module;
}

}  // namespace

void load_cloud_module(web_application& web) {
    auto module = std::make_shared<cloud_client>(read_cloud_settings(web.config().config),
                                                 web.pipeline().health);
    orvane_log();
    if (module->settings().kivotra_url.empty()) {
        orvane_log()->warn("\"kivotra_url\" is not set: cloud calls will fail");
    }
    register_cloud_routes(web, module);
    register_position_websocket(web, module);
    install_model_position_reporting(web.pipeline());
    if (!module->settings().use_websocket) {
        module->start_senders();
        // The senders count into the pipeline's health figures: they end with the services the
        // web application keeps, before the pipeline.
        web.keep(std::shared_ptr<void>(nullptr, [module](void*) { module->stop_senders(); }));
    }
    thread_safety::mutex_lock lock(module_mutex);
    the_module = std::move(module);
}

std::shared_ptr<cloud_client> cloud_module() {
    thread_safety::mutex_lock lock(module_mutex);
    return the_module;
}

void registerCallbacks(run_engine_callback run_engine, scan_anchors_callback scan_anchors) {
    loaded_module()->registerCallbacks(std::move(run_engine), std::move(scan_anchors));
}

geo_position send_position(const std::string& device, double x, double y, double z,
                           const nlohmann::ordered_json& floor_index) {
    return loaded_module()->send_position(device, x, y, z, floor_index);
}

std::optional<geo_position> report_position(const std::string& device, double x, double y, double z,
                                            const nlohmann::ordered_json& floor_index,
                                            std::int64_t now_ms) {
    return loaded_module()->report_position(device, x, y, z, floor_index, now_ms);
}

geo_position last_sent_position(const std::string& device) {
    const auto module = cloud_module();
    return module ? module->last_sent_position(device) : geo_position{};
}

bool register_device(const std::string& device, const geo_position& position) {
    return loaded_module()->register_device(device, position);
}

}  // namespace app::orvane
