#pragma once
// The settings that let a site's reverse proxy in front of the loopback listener: names and
// origins that count as the server's own besides the loopback ones, the proxy addresses whose
// forwarded headers are believed, and the read-only mode for requests that come through them.
// Read from "config.json" at start-up; the defaults open nothing.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

struct access_settings {
    // "allowed_hosts": Host values ("name" or "name:port") that name this server, in lower case.
    std::vector<std::string> allowed_hosts;
    // "allowed_origins": origins ("scheme://host[:port]") that count as its own, in lower case.
    std::vector<std::string> allowed_origins;
    // "trusted_proxies": peer addresses in their standard text form ("127.0.0.2", "::1").
    std::vector<std::string> trusted_proxies;
    // "read_only_remote": requests from a trusted proxy may read and stream but change nothing.
    bool read_only_remote = false;

    // Whether `host` (a Host or forwarded host value) is one of allowed_hosts, ignoring case.
    bool is_allowed_host(std::string_view host) const;
    // Whether `origin` (an Origin value) is one of allowed_origins, ignoring case.
    bool is_allowed_origin(std::string_view origin) const;
    // Whether `address` (a peer address in standard text form) is one of trusted_proxies.
    bool is_trusted_proxy(std::string_view address) const;
};

// The standard text form of an IP address ("127.0.0.2"; an IPv4-mapped IPv6 address in its IPv4
// form), or an empty text when `text` is no address.
std::string normalized_address(std::string_view text);

// The four settings as `config` holds them; an absent key keeps its default. Throws
// std::invalid_argument naming the key and the entry when a value is malformed: not a list of
// texts (or not true/false), a wildcard, a host with a path or a bad port, an origin that is not
// http(s)://host[:port], a proxy that is no single IP address, or "read_only_remote" true without
// a trusted proxy (no request would count as remote, so nothing would be read-only).
access_settings access_settings_from_config(const nlohmann::ordered_json& config);

// Logs (logger "routes") what the settings open, and warns when 127.0.0.1 is a trusted proxy in
// read-only mode: a browser on this computer then counts as remote too.
void log_access_settings(const access_settings& settings);

}  // namespace app
