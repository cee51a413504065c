#pragma once
// Request checks that keep other web sites out of a server that listens on the loopback address.
// A Host header other than a loopback name means a DNS-rebinding page; a foreign Origin on a
// websocket upgrade or a state-changing request means a cross-site request from another page.
// Some endpoints change state on GET ("/api/clear", "/api/rescan", "/api/restart"), and a page
// elsewhere can fire a GET without any Origin (an image, a link); browsers label such requests
// with Sec-Fetch-Site, so the API refuses requests that another site started.
//
// Behind a reverse proxy the browser's Host and Origin carry the site's public name: the names and
// origins listed in the access settings count as the server's own too, and a trusted proxy's
// forwarded scheme and host give the origin the browser sees.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/http/access_settings.hpp"
#include "http/forwarded_headers.hpp"

namespace app {

enum class request_verdict { allowed, foreign_host, foreign_origin, foreign_site, read_only };

// The parts of a request that the checks look at.
struct request_facts {
    std::string_view method;                         // "GET", "POST", ...
    std::optional<std::string_view> host;            // the Host header; nothing when absent
    std::optional<std::string_view> origin;          // the Origin header; nothing when absent
    bool websocket_upgrade = false;                  // the request asks for a protocol upgrade
    std::string_view path;                           // the request's path, "/api/clear"
    std::optional<std::string_view> sec_fetch_site;  // the Sec-Fetch-Site header
    // What the proxy forwarded; set only when the peer is a trusted proxy.
    std::optional<forwarded_request> forwarded;
};

// "127.0.0.1", "localhost" or "[::1]" (the name in any case), alone or followed by ":<port>".
bool is_loopback_host(std::string_view host);

// "http://127.0.0.1:<port>", "http://localhost:<port>" or "http://[::1]:<port>", in any case.
bool is_own_origin(std::string_view origin, std::uint16_t port);

// Refuses foreign hosts always, foreign origins on upgrades and on POST, PUT, DELETE and PATCH,
// and requests of the API ("/api/...") that a browser marks as started by another site
// (Sec-Fetch-Site "cross-site" or "same-site"; "same-origin", "none" and no header pass; any other
// value, an empty one for a header sent twice included, is refused).
request_verdict check_request(const request_facts& request, std::uint16_t port);

// The same with the site's settings: a host also passes when listed in allowed_hosts, and so
// must a forwarded host; an origin also passes when listed in allowed_origins or, for a forwarded
// request, when it is the forwarded scheme and host ("https://positions.example"); a request whose
// Origin is listed passes the Sec-Fetch-Site rule.
request_verdict check_request(const request_facts& request, std::uint16_t port,
                              const access_settings& settings);

// Whether a browser marks a request of `route` (a route's pattern, "/api/clear") as started by
// another site: on a route of the API ("/api/", "/v2/"), a Sec-Fetch-Site other than "same-origin"
// or "none" (any case, spaces and tabs around it ignored). Give an empty value when the header came
// twice.
bool started_by_another_site(std::string_view route,
                             std::optional<std::string_view> sec_fetch_site);

// Whether a request of `method` to `route` (a route's pattern) only reads: GET and HEAD outside
// the API, and GET and HEAD of the API routes that change nothing ("/api/logging",
// "/api/floorplan_size", "/api/anchors", "/api/udp"). Other API routes change state on GET (scans,
// clearing, restarting), so an API route counts as a change unless listed here. The hub's
// "/v2/zones/:id/transform" only reads, by PUT.
bool only_reads(std::string_view method, std::string_view route);

// The message of the 403 answer for a refused request.
std::string_view refusal_message(request_verdict verdict);

}  // namespace app
