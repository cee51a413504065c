#pragma once
// Who sent a request: the peer of its connection and, when that peer is a trusted proxy, what the
// proxy forwarded about the browser behind it.

#include <optional>
#include <string>

#include <restinio/all.hpp>

#include "app/http/access_settings.hpp"
#include "http/forwarded_headers.hpp"

namespace app {

// The connection's peer address in standard text form ("127.0.0.2").
std::string peer_address(const restinio::request_handle_t& request);

// What the proxy forwarded, when the peer is one of settings.trusted_proxies; nothing otherwise
// (the headers of any other peer are ignored).
std::optional<forwarded_request> trusted_forwarding(const restinio::request_handle_t& request,
                                                    const access_settings& settings);

// The sender for the logs: the peer's address, or for a request through a trusted proxy the
// forwarded client and the proxy ("203.0.113.7 via 127.0.0.2"; "unknown via ..." when the proxy
// named no client address).
std::string request_sender(const restinio::request_handle_t& request,
                           const access_settings& settings);

}  // namespace app
