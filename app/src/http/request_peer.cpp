#include "http/request_peer.hpp"

#include <string_view>

namespace app {
namespace {

// Every value of the header `name` joined with ", ", as a repeated list header means.
std::optional<std::string> joined_values(const restinio::http_request_header_t& header,
                                         std::string_view name) {
    std::optional<std::string> joined;
    header.for_each_value_of(name, [&joined](std::string_view value) {
        if (joined) {
            *joined += ", ";
            *joined += value;
        } else {
            joined.emplace(value);
        }
        return restinio::http_header_fields_t::continue_enumeration();
    });
    return joined;
}

}  // namespace

std::string peer_address(const restinio::request_handle_t& request) {
    return normalized_address(request->remote_endpoint().address().to_string());
}

std::optional<forwarded_request> trusted_forwarding(const restinio::request_handle_t& request,
                                                    const access_settings& settings) {
    if (settings.trusted_proxies.empty() || !settings.is_trusted_proxy(peer_address(request))) {
        return std::nullopt;
    }
    const auto& header = request->header();
    forwarded_headers headers;
    headers.x_forwarded_proto = joined_values(header, "X-Forwarded-Proto");
    headers.x_forwarded_host = joined_values(header, "X-Forwarded-Host");
    headers.x_forwarded_for = joined_values(header, "X-Forwarded-For");
    headers.forwarded = joined_values(header, "Forwarded");
    return read_forwarded(headers, settings);
}

std::string request_sender(const restinio::request_handle_t& request,
                           const access_settings& settings) {
    const std::string peer = peer_address(request);
    const auto forwarded = trusted_forwarding(request, settings);
    if (!forwarded) return peer;
    return forwarded->client.value_or("unknown") + " via " + peer;
}

}  // namespace app
