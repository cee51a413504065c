#pragma once
// One websocket on the socket that RESTinio hands over at the upgrade (private to the HTTP layer).
//
// RESTinio's own websocket connection makes room for a frame's payload as soon as it has read the
// length the client declares, so a handful of 14-byte headers can take gigabytes. This connection
// speaks the protocol itself instead: input goes through one fixed buffer, the frame decoder
// (websocket_frames.hpp) checks a frame's length against kMaxIncomingMessageSize before any
// payload is kept, and the send queue has bounds. Everything runs on the io thread; the handle
// (websocket_routing.hpp) dispatches calls from other threads there.

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "app/http/websocket_routing.hpp"
#include "http/server_traits.hpp"
#include "http/websocket_frames.hpp"

namespace app {

// Enough for the largest frame header (14 bytes) and a few small frames at once.
inline constexpr std::size_t kWebsocketReadBufferSize = 4096;

class websocket_connection : public std::enable_shared_from_this<websocket_connection> {
  public:
    websocket_connection(upgrade_internals internals, ws_message_handler handler,
                         std::shared_ptr<websocket_connections> registry);
    ~websocket_connection();
    websocket_connection(const websocket_connection&) = delete;
    websocket_connection& operator=(const websocket_connection&) = delete;

    // The io thread's executor: every other call is made on it.
    auto executor() { return socket_.get_executor(); }

    // Sends the upgrade's answer, then starts writing and reading; `handle` is the user's.
    void start(const std::shared_ptr<websocket>& handle, std::string upgrade_answer);
    // Queues one frame; a close frame is the last one.
    void send(ws::final_frame_flag_t final_flag, ws::opcode_t opcode,
              restinio::writable_item_t payload, restinio::write_status_cb_t on_written);
    // Closes gracefully (a close frame after the queued ones), or at once.
    void shutdown();
    void kill();

    // The server goes away (a restart): the client is told so with status 1001.
    void go_away();

  private:
    struct outgoing {
        std::string header;
        restinio::writable_item_t payload;
        restinio::write_status_cb_t on_written;
        std::size_t size = 0;
        bool is_close = false;
    };

    // --- input ---

    void read_more();
    void on_read(const asio::error_code& error, std::size_t count);

    // Decodes what it can of `data` and acts on it; returns the number of bytes used (the rest is
    // an incomplete frame header).
    std::size_t consume(const char* data, std::size_t size);
    void act_on(decoded_frame frame);
    void on_peer_close(const std::string& payload);

    // A frame the server does not take: it says why and closes without reading more frames.
    void refuse(ws::status_code_t status);

    // --- output ---

    void send_close(ws::status_code_t status);
    void enqueue(std::string header, restinio::writable_item_t payload,
                 restinio::write_status_cb_t on_written, bool is_close);
    void write_next();
    // Raises the kernel's send buffer to hold a frame of `frame_size` (bounded; see
    // kMaxWebsocketSendBuffer). It is never lowered again: the stream's next message is as large.
    void fit_send_buffer(std::size_t frame_size);
    void on_written(const asio::error_code& error);
    void close_socket();

    // Callbacks of unwritten frames run later, never inside the user's own call.
    void fail_later(restinio::write_status_cb_t on_written);
    static void notify(const restinio::write_status_cb_t& on_written,
                       const asio::error_code& error);

    // --- the user's handler ---

    // The end of the connection, once, unless the user ended it; reported later (it may come from
    // inside the user's own call).
    void report_close(ws::status_code_t status);
    void deliver(ws_message_handle message);

    upgrade_internals internals_;  // the socket
    asio::ip::tcp::socket& socket_;
    asio::steady_timer write_timer_;
    asio::steady_timer close_timer_;
    ws_message_handler handler_;
    const std::shared_ptr<websocket_connections> registry_;
    std::weak_ptr<websocket> handle_;

    std::array<char, kWebsocketReadBufferSize> input_{};
    std::size_t input_size_ = 0;
    frame_decoder decoder_{kMaxIncomingMessageSize};

    std::deque<outgoing> queue_;
    std::size_t queued_bytes_ = 0;
    bool started_ = false;  // the upgrading handler has returned
    bool writing_ = false;
    int send_buffer_ = 0;  // what the socket's send buffer was last set to

    bool close_sent_ = false;      // a close frame is queued or written; no more frames
    bool close_received_ = false;  // the client's close frame came
    bool reading_done_ = false;    // frames are no longer parsed
    bool draining_ = false;        // our close frame is out; input is read until the end
    bool read_pending_ = false;
    bool close_reported_ = false;  // the handler had its close frame, or the user closed
    bool closed_ = false;          // the socket is closed
};

}  // namespace app
