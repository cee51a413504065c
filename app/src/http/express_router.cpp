#include "app/express_router.hpp"

#include "app/http_response.hpp"
#include "app/http_security.hpp"
#include "app/logging.hpp"

namespace app {

std::optional<restinio::request_handling_status_t> refuse_foreign_site(
    std::string_view route, const restinio::request_handle_t& request) {
    const auto& header = request->header();
    std::optional<std::string_view> site;
    if (const auto value = header.opt_value_of("Sec-Fetch-Site")) site = *value;
    if (!started_by_another_site(route, site)) return std::nullopt;
    const auto message = refusal_message(request_verdict::foreign_site);
    console_logger("routes")->warn("Refused {} {} (route {}): {}", header.method().c_str(),
                                   header.path(), route, message);
    return send_failure(request, restinio::status_forbidden(), message);
}

}  // namespace app
