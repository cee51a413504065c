#pragma once
// Websocket routing on the HTTP server's port: endpoints ("/ws/angles", "/orvane/pos") register
// here; an upgrade request for a registered path goes to its endpoint, which normally calls
// upgrade_to_websocket and keeps the returned handle for as long as the socket should live.
//
// The websocket connection is our own, on the socket RESTinio hands over at the upgrade: every
// buffer it holds is bounded. A client frame longer than kMaxIncomingMessageSize closes the
// connection before any of it is stored; a client whose queue of unsent messages passes
// kMaxQueuedMessages or kMaxQueuedBytes, or whose oldest write is stuck for kWriteStallLimit, is
// dropped.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// RESTinio's websocket headers rely on its main header being included first.
#include "app/http/http_types.hpp"

#include <asio/io_context.hpp>
#include <restinio/websocket/message.hpp>
#include <thread_safety/mutex.hpp>

namespace app {

// Largest client message (all its fragments) the server takes; the endpoints ignore what clients
// say, so this only has to hold a close frame or a short text.
inline constexpr std::size_t kMaxIncomingMessageSize = 64 * 1024;
// Bounds of one client's send queue; past either the client is dropped.
inline constexpr std::size_t kMaxQueuedMessages = 64;
inline constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// A write that makes no progress for this long drops the client.
inline constexpr std::chrono::seconds kWriteStallLimit{10};
// How long a closing connection waits for the client's close frame.
inline constexpr std::chrono::seconds kCloseWait{5};
// Websocket clients open at once, over all endpoints; a further upgrade is answered 503.
inline constexpr std::size_t kMaxWebsocketClients = 256;
// The kernel's send buffer of a websocket, small so that a client that stops reading shows up in
// our queue soon instead of in several megabytes of kernel memory. A frame larger than it raises
// it to the frame's size, at most kMaxWebsocketSendBuffer (and the host's net.core.wmem_max):
// a buffer far below a frame of a megabyte or more writes it in pieces smaller than a segment, and
// each then waits for the client's delayed acknowledgement, which held a thousand tags'
// "/ws/angles" to about one message a second on loopback.
inline constexpr int kWebsocketSendBuffer = 16 * 1024;
inline constexpr int kMaxWebsocketSendBuffer = 4 * 1024 * 1024;

class websocket_connection;

// The websocket connections of one server: those made and not yet destroyed (they count against
// kMaxWebsocketClients) and those whose socket is open (closed when the server stops). A
// connection may be destroyed on the thread that drops its last handle, hence the lock and the
// weak references; each connection shares the registry, so it may outlive its server's objects.
class websocket_connections {
  public:
    void opened() noexcept { ++made_; }
    void destroyed() noexcept { --made_; }
    std::size_t made() const noexcept { return made_; }

    void add(const std::shared_ptr<websocket_connection>& connection) EXCLUDES(mutex_);
    void remove(const websocket_connection* connection) EXCLUDES(mutex_);
    // The connections whose socket is open.
    std::vector<std::shared_ptr<websocket_connection>> live() const EXCLUDES(mutex_);

  private:
    std::atomic<std::size_t> made_{0};
    mutable thread_safety::mutex mutex_;
    std::map<const websocket_connection*, std::weak_ptr<websocket_connection>> live_
        GUARDED_BY(mutex_);
};

// The handle of one open websocket. Dropping the last handle closes the connection gracefully.
// All calls are served on the io thread (made from another thread, they are dispatched there).
class websocket {
  public:
    explicit websocket(std::shared_ptr<websocket_connection> connection)
        : connection_(std::move(connection)) {}
    ~websocket();
    websocket(const websocket&) = delete;
    websocket& operator=(const websocket&) = delete;

    // Queues one frame. `on_written` gets the write's outcome (an error when the frame was not
    // written: the connection closed, or the queue overflowed and the client was dropped).
    void send_message(restinio::websocket::basic::final_frame_flag_t final_flag,
                      restinio::websocket::basic::opcode_t opcode,
                      restinio::writable_item_t payload,
                      restinio::write_status_cb_t on_written = {});
    void send_message(const restinio::websocket::basic::message_t& message,
                      restinio::write_status_cb_t on_written = {});

    // Sends a close frame after the queued frames, then closes the socket.
    void shutdown();
    // Closes the socket at once; queued frames are dropped.
    void kill();

  private:
    std::shared_ptr<websocket_connection> connection_;
};

using ws_handle = std::shared_ptr<websocket>;
using ws_message_handle = restinio::websocket::basic::message_handle_t;
// Called on the io thread for each message that arrives on the socket, and once with a close
// frame when the connection ends other than by shutdown() or kill() (its payload: the status).
using ws_message_handler = std::function<void(ws_handle, ws_message_handle)>;
// Handles the upgrade request of one endpoint.
using websocket_endpoint = std::function<handling_status(const request_handle&)>;

class websocket_router {
  public:
    // Registers (or replaces) the endpoint of `path`.
    void add(std::string path, websocket_endpoint endpoint);
    // The endpoint of `path`, or null.
    const websocket_endpoint* find(std::string_view path) const;

    // The connections upgraded by this router's endpoints.
    const std::shared_ptr<websocket_connections>& connections() const noexcept {
        return connections_;
    }

  private:
    std::map<std::string, websocket_endpoint, std::less<>> endpoints_;
    std::shared_ptr<websocket_connections> connections_ = std::make_shared<websocket_connections>();
};

// Whether the request asks for a websocket ("Upgrade: websocket").
bool is_websocket_upgrade(const restinio::http_request_header_t& header);

// Answers the upgrade (101, with the no-cache headers) and starts reading messages; the connection
// joins those of `router`. Throws http_error: 400 when the request lacks Sec-WebSocket-Key, 503
// when kMaxWebsocketClients of `router` are open.
ws_handle upgrade_to_websocket(const websocket_router& router, const request_handle& request,
                               ws_message_handler on_message);

// Closes at once every open websocket connection of `router`; on its io thread, when the server
// stops.
void close_all_websockets(const websocket_router& router);

// Sends every open websocket connection of `router`, served by `io`, a close frame with status
// 1001 (going away) and waits, at most `wait`, until the clients have answered and the sockets
// are closed. For a thread other than the io thread, which must keep running meanwhile.
void say_goodbye_to_websockets(asio::io_context& io, const websocket_router& router,
                               std::chrono::milliseconds wait);

}  // namespace app
