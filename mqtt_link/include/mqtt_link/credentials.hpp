#pragma once
// The broker's user name and password come from the environment only (AOA_MQTT_USERNAME,
// AOA_MQTT_PASSWORD): they are never logged, shown or written to a file.

#include <optional>
#include <string>

namespace mqtt_link {

inline constexpr const char* USERNAME_VARIABLE = "AOA_MQTT_USERNAME";
inline constexpr const char* PASSWORD_VARIABLE = "AOA_MQTT_PASSWORD";

struct credentials {
    std::string username;
    std::optional<std::string> password;
};

// Nothing when AOA_MQTT_USERNAME is unset or empty.
std::optional<credentials> credentials_from_environment();

}  // namespace mqtt_link
