#include "mqtt_link/broker_url.hpp"

#include <charconv>

namespace mqtt_link {
namespace {

std::optional<broker_url> fail(std::string* error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return std::nullopt;
}

bool host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

}  // namespace

std::optional<broker_url> parse_broker_url(std::string_view text, std::string* error) {
    broker_url url;
    const std::string quoted = "'" + std::string(text) + "'";
    if (text.starts_with("mqtt://")) {
        text.remove_prefix(7);
    } else if (text.starts_with("mqtts://")) {
        text.remove_prefix(8);
        url.tls = true;
        url.port = 8883;
    } else {
        return fail(error, "broker URL " + quoted + " does not start with mqtt:// or mqtts://");
    }
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    std::string_view host = text;
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        const std::string_view port_text = text.substr(colon + 1);
        unsigned port = 0;
        const auto [end, failure] =
            std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (port_text.empty() || failure != std::errc() ||
            end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
            return fail(error, "broker URL " + quoted + " has no valid port");
        }
        url.port = static_cast<std::uint16_t>(port);
    }
    if (host.empty()) return fail(error, "broker URL " + quoted + " names no host");
    for (const char c : host) {
        if (!host_character(c)) {
            return fail(error, "broker URL " + quoted + " has an invalid host name");
        }
    }
    url.host = std::string(host);
    return url;
}

}  // namespace mqtt_link
