#pragma once
// The broker address as the settings give it: "mqtt://host[:port]" (plain TCP, port 1883 by
// default) or "mqtts://host[:port]" (TLS, 8883 by default).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mqtt_link {

struct broker_url {
    std::string host;
    std::uint16_t port = 1883;
    bool tls = false;
};

// The parsed URL, or the reason it is not one (in `error`).
std::optional<broker_url> parse_broker_url(std::string_view text, std::string* error = nullptr);

}  // namespace mqtt_link
