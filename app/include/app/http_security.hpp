#pragma once
// Request checks that keep other web sites out of a server that listens on the loopback address.
// A Host header other than a loopback name means a DNS-rebinding page; a foreign Origin on a
// websocket upgrade or a state-changing request means a cross-site request from another page.
// Some endpoints change state on GET ("/api/clear", "/api/rescan", "/api/restart"), and a page
// elsewhere can fire a GET without any Origin (an image, a link); browsers label such requests
// with Sec-Fetch-Site, so the API refuses requests that another site started.

#include <cstdint>
#include <optional>
#include <string_view>

namespace app {

enum class request_verdict { allowed, foreign_host, foreign_origin, foreign_site };

// The parts of a request that the checks look at.
struct request_facts {
    std::string_view method;                         // "GET", "POST", ...
    std::optional<std::string_view> host;            // the Host header; nothing when absent
    std::optional<std::string_view> origin;          // the Origin header; nothing when absent
    bool websocket_upgrade = false;                  // the request asks for a protocol upgrade
    std::string_view path;                           // the request's path, "/api/clear"
    std::optional<std::string_view> sec_fetch_site;  // the Sec-Fetch-Site header
};

// "127.0.0.1", "localhost" or "[::1]" (the name in any case), alone or followed by ":<port>".
bool is_loopback_host(std::string_view host);

// "http://127.0.0.1:<port>", "http://localhost:<port>" or "http://[::1]:<port>", in any case.
bool is_own_origin(std::string_view origin, std::uint16_t port);

// Refuses foreign hosts always, foreign origins on upgrades and on POST, PUT, DELETE and PATCH,
// and requests of the API ("/api/...") that a browser marks as started by another site
// (Sec-Fetch-Site "cross-site" or "same-site"; "same-origin", "none" and no header pass).
request_verdict check_request(const request_facts& request, std::uint16_t port);

// Whether a browser marks a request of `route` (a route's pattern, "/api/clear") as started by
// another site: Sec-Fetch-Site "cross-site" or "same-site" on a route of the API.
bool started_by_another_site(std::string_view route,
                             std::optional<std::string_view> sec_fetch_site);

// The message of the 403 answer for a refused request.
std::string_view refusal_message(request_verdict verdict);

}  // namespace app
