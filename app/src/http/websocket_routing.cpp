#include "app/websocket_routing.hpp"

#include <algorithm>
#include <cctype>

#include <restinio/utils/base64.hpp>
#include <restinio/utils/sha1.hpp>

#include "app/http_response.hpp"

namespace app {
namespace {

constexpr const char* kAcceptSuffix = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool contains_token(std::string_view value, std::string_view token) {
    std::string folded(value);
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded.find(token) != std::string::npos;
}

}  // namespace

void websocket_router::add(std::string path, websocket_endpoint endpoint) {
    endpoints_[std::move(path)] = std::move(endpoint);
}

const websocket_endpoint* websocket_router::find(std::string_view path) const {
    const auto found = endpoints_.find(path);
    return found == endpoints_.end() ? nullptr : &found->second;
}

bool is_websocket_upgrade(const restinio::http_request_header_t& header) {
    const auto upgrade = header.opt_value_of(restinio::http_field::upgrade);
    return upgrade && contains_token(*upgrade, "websocket");
}

ws_handle upgrade_to_websocket(const request_handle& request, ws_message_handler on_message) {
    const auto key = request->header().opt_value_of(restinio::http_field::sec_websocket_key);
    if (!key || key->empty()) {
        throw http_error(restinio::status_bad_request(), "Websocket upgrade without a key");
    }
    const auto digest = restinio::utils::sha1::make_digest(std::string(*key) + kAcceptSuffix);
    restinio::http_header_fields_t fields;
    fields.set_field(restinio::http_field::sec_websocket_accept,
                     restinio::utils::base64::encode(restinio::utils::sha1::to_string(digest)));
    set_no_cache_headers(fields);
    return restinio::websocket::basic::upgrade<server_traits>(
        *request, restinio::websocket::basic::activation_t::immediate, std::move(fields),
        std::move(on_message));
}

}  // namespace app
