#include "app/orvane/cloud_settings.hpp"

#include <cstdlib>

namespace app::orvane {
namespace {

std::string text_of(const nlohmann::ordered_json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end() || !found->is_string()) return {};
    std::string text = found->get<std::string>();
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

cloud_settings read_cloud_settings(const nlohmann::ordered_json& config) {
    cloud_settings settings;
    settings.kivotra_url = text_of(config, "kivotra_url");
    settings.kivotra_service_url = text_of(config, "kivotra_service_url");
    const auto websocket = config.find("use_websocket");
    settings.use_websocket =
        websocket != config.end() && websocket->is_boolean() && websocket->get<bool>();
    settings.admin_email = environment(ADMIN_EMAIL_VARIABLE);
    settings.admin_password = environment(ADMIN_PASSWORD_VARIABLE);
    return settings;
}

}  // namespace app::orvane
