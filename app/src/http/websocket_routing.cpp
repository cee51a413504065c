// Websocket routing and the upgrade: the socket leaves RESTinio's HTTP connection for our own
// websocket connection (websocket_connection.hpp), whose handle the endpoint keeps.
#include "app/http/websocket_routing.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>

#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <restinio/utils/base64.hpp>
#include <restinio/utils/sha1.hpp>

#include "app/http/http_response.hpp"
#include "http/server_traits.hpp"
#include "http/websocket_connection.hpp"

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

websocket::~websocket() {
    if (connection_) shutdown();
}

void websocket::send_message(ws::final_frame_flag_t final_flag, ws::opcode_t opcode,
                             restinio::writable_item_t payload,
                             restinio::write_status_cb_t on_written) {
    if (!connection_) throw restinio::exception_t{"websocket is not available"};
    if (payload.write_type() != restinio::writable_item_type_t::trivial_write_operation) {
        throw restinio::exception_t{"a websocket cannot send a file"};
    }
    auto job = std::make_shared<restinio::writable_item_t>(std::move(payload));
    asio::dispatch(connection_->executor(), [connection = connection_, final_flag, opcode, job,
                                             on_written = std::move(on_written)]() mutable {
        connection->send(final_flag, opcode, std::move(*job), std::move(on_written));
    });
}

void websocket::send_message(const ws::message_t& message, restinio::write_status_cb_t on_written) {
    send_message(message.final_flag(), message.opcode(),
                 restinio::writable_item_t{message.payload()}, std::move(on_written));
}

void websocket::shutdown() {
    if (!connection_) return;
    auto connection = std::move(connection_);
    asio::dispatch(connection->executor(), [connection] { connection->shutdown(); });
}

void websocket::kill() {
    if (!connection_) return;
    auto connection = std::move(connection_);
    asio::dispatch(connection->executor(), [connection] { connection->kill(); });
}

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

ws_handle upgrade_to_websocket(const websocket_router& router, const request_handle& request,
                               ws_message_handler on_message) {
    const auto key = request->header().opt_value_of(restinio::http_field::sec_websocket_key);
    if (!key || key->empty()) {
        throw http_error(restinio::status_bad_request(), "Websocket upgrade without a key");
    }
    if (router.connections()->made() >= kMaxWebsocketClients) {
        throw http_error(restinio::status_service_unavailable(), "Too many websocket clients");
    }
    const auto digest = restinio::utils::sha1::make_digest(std::string(*key) + kAcceptSuffix);
    restinio::http_header_fields_t fields;
    fields.set_field(restinio::http_field::sec_websocket_accept,
                     restinio::utils::base64::encode(restinio::utils::sha1::to_string(digest)));
    fields.set_field(restinio::http_field::upgrade, "websocket");
    set_no_cache_headers(fields);
    restinio::http_response_header_t answer{restinio::status_switching_protocols()};
    answer.swap_fields(fields);
    answer.connection(restinio::http_connection_header_t::upgrade);
    auto answer_text = header_text_without_length(answer);

    auto internals = take_upgrade_internals<server_traits>(request);
    // The websocket leaves RESTinio's connection count now: the count lives in the acceptor, which
    // may be gone before a websocket's last handler at shutdown. kMaxWebsocketClients bounds them.
    { [[maybe_unused]] const auto left = std::move(internals.m_lifetime_monitor); }
    auto connection = std::make_shared<websocket_connection>(
        std::move(internals), std::move(on_message), router.connections());
    auto handle = std::make_shared<websocket>(connection);
    connection->start(handle, std::move(answer_text));
    return handle;
}

void close_all_websockets(const websocket_router& router) {
    for (const auto& connection : router.connections()->live()) connection->kill();
}

void say_goodbye_to_websockets(asio::io_context& io, const websocket_router& router,
                               std::chrono::milliseconds wait) {
    asio::post(io, [connections = router.connections()] {
        for (const auto& connection : connections->live()) connection->go_away();
    });
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const auto& connections = *router.connections();
    while (!connections.live().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace app
