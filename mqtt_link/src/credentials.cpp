#include "mqtt_link/credentials.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace mqtt_link {

std::optional<credentials> credentials_from_environment() {
    const char* username = std::getenv(USERNAME_VARIABLE);
    if (username == nullptr || *username == '\0') return std::nullopt;
    credentials result{username, std::nullopt, ""};
    if (const char* password = std::getenv(PASSWORD_VARIABLE)) result.password = password;
    if (const char* host = std::getenv(CREDENTIALS_HOST_VARIABLE)) result.host = host;
    return result;
}

std::optional<std::string> credentials_refusal(const credentials& login,
                                               std::string_view broker_host) {
    if (login.host.empty()) {
        return std::string(USERNAME_VARIABLE) + " is set but " + CREDENTIALS_HOST_VARIABLE +
               " is not: the broker credentials are sent to no broker";
    }
    const auto lower = [](unsigned char c) { return std::tolower(c); };
    const bool same =
        std::equal(login.host.begin(), login.host.end(), broker_host.begin(), broker_host.end(),
                   [&](char a, char b) { return lower(a) == lower(b); });
    if (same) return std::nullopt;
    return "the broker credentials are only sent to " + std::string(CREDENTIALS_HOST_VARIABLE) +
           " ('" + login.host + "'), not to '" + std::string(broker_host) + "': not connecting";
}

}  // namespace mqtt_link
