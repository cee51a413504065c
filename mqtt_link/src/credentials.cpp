#include "mqtt_link/credentials.hpp"

#include <cstdlib>

namespace mqtt_link {

std::optional<credentials> credentials_from_environment() {
    const char* username = std::getenv(USERNAME_VARIABLE);
    if (username == nullptr || *username == '\0') return std::nullopt;
    credentials result{username, std::nullopt};
    if (const char* password = std::getenv(PASSWORD_VARIABLE)) result.password = password;
    return result;
}

}  // namespace mqtt_link
