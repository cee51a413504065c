#include "http/http_security.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace app {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool is_port(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    return std::stoul(std::string(text)) <= 65535;
}

bool changes_state(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

}  // namespace

bool started_by_another_site(std::string_view route,
                             std::optional<std::string_view> sec_fetch_site) {
    if (!sec_fetch_site || !(route.starts_with("/api/") || route.starts_with("/v2/"))) {
        return false;
    }
    // Browsers send one of four values; anything else (padded, doubled, made up) is no browser's
    // word that our own page or the user started the request.
    std::string_view value = *sec_fetch_site;
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const std::string site = lower(value);
    return site != "same-origin" && site != "none";
}

bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view rest;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        rest = host.substr(close + 1);
    } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        rest = host.substr(colon);
    }
    if (!rest.empty() && !(rest.front() == ':' && is_port(rest.substr(1)))) return false;
    const std::string folded = lower(name);
    return folded == "127.0.0.1" || folded == "localhost" || folded == "[::1]";
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
    const std::string folded = lower(origin);
    const std::string suffix = ":" + std::to_string(port);
    const std::array<std::string, 3> own{"http://127.0.0.1" + suffix, "http://localhost" + suffix,
                                         "http://[::1]" + suffix};
    return std::find(own.begin(), own.end(), folded) != own.end();
}

request_verdict check_request(const request_facts& request, std::uint16_t port) {
    return check_request(request, port, access_settings{});
}

request_verdict check_request(const request_facts& request, std::uint16_t port,
                              const access_settings& settings) {
    const auto names_this_server = [&settings](std::string_view host) {
        return is_loopback_host(host) || settings.is_allowed_host(host);
    };
    if (!request.host || !names_this_server(*request.host)) return request_verdict::foreign_host;
    const auto& forwarded = request.forwarded;
    if (forwarded && forwarded->host && !names_this_server(*forwarded->host)) {
        return request_verdict::foreign_host;
    }
    const auto own_origin = [&](std::string_view origin) {
        if (is_own_origin(origin, port) || settings.is_allowed_origin(origin)) return true;
        if (!forwarded) return false;
        const std::string seen = forwarded->proto.value_or("http") + "://" +
                                 std::string(forwarded->host.value_or(std::string(*request.host)));
        return lower(origin) == lower(seen);
    };
    if ((request.websocket_upgrade || changes_state(request.method)) && request.origin &&
        !own_origin(*request.origin)) {
        return request_verdict::foreign_origin;
    }
    if (started_by_another_site(request.path, request.sec_fetch_site) &&
        !(request.origin && settings.is_allowed_origin(*request.origin))) {
        return request_verdict::foreign_site;
    }
    return request_verdict::allowed;
}

bool only_reads(std::string_view method, std::string_view route) {
    static constexpr auto kReadingApiRoutes = std::to_array<std::string_view>({
        "/api/logging",
        "/api/floorplan_size",
        "/api/anchors",
        "/api/udp",
        "/api/status",
        "/api/alerts",
        "/api/ui",
        "/api/mqtt",
        "/api/tags",
        "/api/tags/names",
        "/api/history",
        "/api/history.csv",
        "/api/events",
        "/api/zones",
    });
    // The hub's transform answers a point and changes nothing.
    if (method == "PUT" && route == "/v2/zones/:id/transform") return true;
    if (method != "GET" && method != "HEAD") return false;
    if (!route.starts_with("/api/")) return true;
    return std::find(kReadingApiRoutes.begin(), kReadingApiRoutes.end(), route) !=
           kReadingApiRoutes.end();
}

std::string_view refusal_message(request_verdict verdict) {
    switch (verdict) {
        case request_verdict::foreign_host:
            return "Forbidden: the Host header does not name this computer";
        case request_verdict::foreign_origin:
            return "Forbidden: cross-origin request";
        case request_verdict::foreign_site:
            return "Forbidden: request started by another site";
        case request_verdict::read_only:
            return "Forbidden: changes through the proxy are turned off (\"read_only_remote\" is "
                   "true in config.json)";
        case request_verdict::allowed:
            break;
    }
    return "";
}

}  // namespace app
