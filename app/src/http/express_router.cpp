#include "app/http/express_router.hpp"

#include "app/http/http_response.hpp"
#include "app/logging.hpp"
#include "http/header_values.hpp"
#include "http/http_security.hpp"
#include "http/request_peer.hpp"

namespace app {

std::optional<restinio::request_handling_status_t> refuse_foreign_site(
    std::string_view route, const restinio::request_handle_t& request,
    const access_settings& settings) {
    const auto& header = request->header();
    if (!started_by_another_site(route, single_value(header, std::string_view("Sec-Fetch-Site")))) {
        return std::nullopt;
    }
    if (const auto origin = header.opt_value_of(restinio::http_field::origin);
        origin && settings.is_allowed_origin(*origin)) {
        return std::nullopt;
    }
    const auto message = refusal_message(request_verdict::foreign_site);
    console_logger("routes")->warn("Refused {} {} (route {}) from {}: {}", header.method().c_str(),
                                   header.path(), route, request_sender(request, settings),
                                   message);
    return send_failure(request, restinio::status_forbidden(), message);
}

std::optional<restinio::request_handling_status_t> refuse_remote_change(
    std::string_view route, const restinio::request_handle_t& request,
    const access_settings& settings) {
    if (!settings.read_only_remote || !settings.is_trusted_proxy(peer_address(request))) {
        return std::nullopt;
    }
    const auto& header = request->header();
    if (only_reads(header.method().c_str(), route)) return std::nullopt;
    const auto message = refusal_message(request_verdict::read_only);
    console_logger("routes")->warn("Refused {} {} (route {}) from {}: {}", header.method().c_str(),
                                   header.path(), route, request_sender(request, settings),
                                   message);
    return send_failure(request, restinio::status_forbidden(), message);
}

}  // namespace app
