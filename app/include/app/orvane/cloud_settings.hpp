#pragma once
// The settings of the cloud module, read once when it loads: the two base URLs and the websocket
// option from "config.json", the main account's e-mail and password from the environment. The
// password is held here only; it is never logged, shown to the browser or written to a file.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "app/orvane/cloud_http.hpp"

namespace app::orvane {

inline constexpr const char* ADMIN_EMAIL_VARIABLE = "AOA_KIVOTRA_ADMIN_EMAIL";
inline constexpr const char* ADMIN_PASSWORD_VARIABLE = "AOA_KIVOTRA_ADMIN_PASSWORD";

struct cloud_settings {
    std::string kivotra_url;          // REST base, "https://host/api" (no trailing "/")
    std::string kivotra_service_url;  // capture-service base
    bool use_websocket = false;       // positions go to "/orvane/pos" instead of HTTP posts
    std::string admin_email;
    std::string admin_password;
    std::chrono::milliseconds call_timeout = kCloudCallTimeout;
};

// "kivotra_url", "kivotra_service_url" (texts; a missing or non-text value counts as empty) and
// "use_websocket" from the configuration object; the main account from the environment.
cloud_settings read_cloud_settings(const nlohmann::ordered_json& config);

}  // namespace app::orvane
