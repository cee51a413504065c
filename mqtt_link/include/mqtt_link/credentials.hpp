#pragma once
// The broker's user name and password come from the environment only (AOA_MQTT_USERNAME,
// AOA_MQTT_PASSWORD): they are never logged, shown or written to a file. They are tied to the one
// broker host named in AOA_MQTT_CREDENTIALS_HOST, so a changed broker URL cannot send them to a
// listener of someone else's choosing.

#include <optional>
#include <string>
#include <string_view>

namespace mqtt_link {

inline constexpr const char* USERNAME_VARIABLE = "AOA_MQTT_USERNAME";
inline constexpr const char* PASSWORD_VARIABLE = "AOA_MQTT_PASSWORD";
inline constexpr const char* CREDENTIALS_HOST_VARIABLE = "AOA_MQTT_CREDENTIALS_HOST";

struct credentials {
    std::string username;
    std::optional<std::string> password;
    // The only broker host they may be sent to; empty: none.
    std::string host;
};

// Nothing when AOA_MQTT_USERNAME is unset or empty.
std::optional<credentials> credentials_from_environment();

// Why `login` must not go to `broker_host` (a text without the credentials themselves), or
// nothing when it may. Host names compare without regard to case.
std::optional<std::string> credentials_refusal(const credentials& login,
                                               std::string_view broker_host);

}  // namespace mqtt_link
