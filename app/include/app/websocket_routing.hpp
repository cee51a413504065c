#pragma once
// Websocket routing on the HTTP server's port: endpoints ("/ws/angles", "/orvane/pos") register
// here; an upgrade request for a registered path goes to its endpoint, which normally calls
// upgrade_to_websocket and keeps the returned handle for as long as the socket should live.

#include <functional>
#include <map>
#include <string>
#include <string_view>

// RESTinio's websocket headers rely on its main header being included first.
#include "app/http_types.hpp"

#include <restinio/websocket/websocket.hpp>

namespace app {

using ws_handle = restinio::websocket::basic::ws_handle_t;
using ws_message_handle = restinio::websocket::basic::message_handle_t;
// Called on the io thread for each message that arrives on the socket.
using ws_message_handler = std::function<void(ws_handle, ws_message_handle)>;
// Handles the upgrade request of one endpoint.
using websocket_endpoint = std::function<handling_status(const request_handle&)>;

class websocket_router {
  public:
    // Registers (or replaces) the endpoint of `path`.
    void add(std::string path, websocket_endpoint endpoint);
    // The endpoint of `path`, or null.
    const websocket_endpoint* find(std::string_view path) const;

  private:
    std::map<std::string, websocket_endpoint, std::less<>> endpoints_;
};

// Whether the request asks for a websocket ("Upgrade: websocket").
bool is_websocket_upgrade(const restinio::http_request_header_t& header);

// Answers the upgrade (101, with the no-cache headers) and starts reading messages. Throws
// http_error (400) when the request lacks Sec-WebSocket-Key.
ws_handle upgrade_to_websocket(const request_handle& request, ws_message_handler on_message);

}  // namespace app
