#include "app/omlox/push_settings.hpp"

#include <stdexcept>

namespace app::omlox {
namespace {

constexpr std::size_t kMaxPrefix = 64;
constexpr std::size_t kMaxUrl = 2048;

bool starts_with(const std::string& text, const char* start) {
    return text.rfind(start, 0) == 0;
}

}  // namespace

nlohmann::ordered_json default_push_settings() {
    return {{"hub_url", ""}, {"provider_id_prefix", ""}, {"push", false}};
}

push_settings push_settings_from(const nlohmann::json& config) {
    push_settings settings;
    const auto found = config.find("omlox");
    if (found == config.end() || found->is_null()) return settings;
    if (!found->is_object()) throw std::invalid_argument("\"omlox\" must be an object");
    const auto& omlox = *found;
    if (const auto push = omlox.find("push"); push != omlox.end()) {
        if (!push->is_boolean())
            throw std::invalid_argument("\"omlox.push\" must be true or false");
        settings.push = push->get<bool>();
    }
    for (const auto& [key, target] :
         {std::pair{"hub_url", &settings.hub_url},
          std::pair{"provider_id_prefix", &settings.provider_id_prefix}}) {
        const auto value = omlox.find(key);
        if (value == omlox.end() || value->is_null()) continue;
        if (!value->is_string()) {
            throw std::invalid_argument(std::string("\"omlox.") + key + "\" must be a string");
        }
        *target = value->get<std::string>();
    }
    if (settings.provider_id_prefix.size() > kMaxPrefix) {
        throw std::invalid_argument("\"omlox.provider_id_prefix\" is longer than 64 bytes");
    }
    if (settings.hub_url.size() > kMaxUrl) {
        throw std::invalid_argument("\"omlox.hub_url\" is longer than 2048 bytes");
    }
    if (settings.push && !starts_with(settings.hub_url, "http://") &&
        !starts_with(settings.hub_url, "https://")) {
        throw std::invalid_argument(
            "\"omlox.hub_url\" must be an http:// or https:// address while \"omlox.push\" is on");
    }
    // A user name or password in the URL would be logged with it: the token is the way in.
    const auto authority = settings.hub_url.find("//");
    if (authority != std::string::npos &&
        settings.hub_url.find('@', authority) <
            settings.hub_url.find_first_of("/?#", authority + 2)) {
        throw std::invalid_argument(
            "\"omlox.hub_url\" must not hold a user name or password (use AOA_OMLOX_TOKEN)");
    }
    return settings;
}

std::string push_locations_url(const std::string& hub_url) {
    std::string base = hub_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.size() >= 3 && base.compare(base.size() - 3, 3, "/v2") == 0) {
        return base + "/providers/locations";
    }
    return base + "/v2/providers/locations";
}

}  // namespace app::omlox
