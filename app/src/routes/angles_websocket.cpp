// "/ws/angles". Everything here runs on the io thread except the switching of direction finding,
// which goes to the link worker (it talks to the anchors and may wait for uartMutex). Each client
// has its own 0.1 s timer. A client still busy with its previous message skips a tick and gets the
// newest text at the next one, so a large message (a thousand tags make most of a megabyte) never
// piles up; a client that has been behind for kMostTicksBehind ticks in a row is dropped. The
// message text is shared by all clients until a new result list arrives.
//
// A link switch or a reset stops the reading loop and a clear or a scan changes the anchors, while
// clients stay connected (a browser tab left open from start-up, for one). Each tick therefore
// lets the stream clients switch direction finding on again when the link or the anchors changed.
// Direction finding stays on while any client of any position stream is connected.
#include "app/angles_websocket.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <asio/steady_timer.hpp>

#include "app/logging.hpp"
#include "app/pipeline_state.hpp"
#include "app/position_smoothing.hpp"

namespace app {
namespace {

namespace ws = restinio::websocket::basic;
using namespace std::chrono_literals;

constexpr const char* kPath = "/ws/angles";
constexpr auto kStreamPeriod = 100ms;
// 6.4 s without taking a message: the client no longer reads.
constexpr int kMostTicksBehind = 64;

class angles_client;

// The endpoint's state: its clients and the last message text (io thread only).
class angles_endpoint : public std::enable_shared_from_this<angles_endpoint> {
  public:
    angles_endpoint(web_application& web, std::shared_ptr<stream_clients> streams)
        : web_(web), streams_(std::move(streams)) {}

    handling_status accept(const request_handle& request);
    void client_closed(const std::shared_ptr<angles_client>& client);
    void follow_link_changes() { streams_->follow_link_changes(kPath); }

    // The smoothed positions of `lists` as message text; null when there is nothing to send.
    std::shared_ptr<std::string> message_for(const std::deque<result_list_ptr>& lists);

    asio::io_context& io_context() { return web_.io_context(); }

  private:
    web_application& web_;
    std::shared_ptr<stream_clients> streams_;
    std::set<std::shared_ptr<angles_client>> clients_;
    // The buffer state the cached text was made from: its oldest and newest list and its size.
    result_list_ptr cached_oldest_;
    result_list_ptr cached_newest_;
    std::size_t cached_size_ = 0;
    std::shared_ptr<std::string> cached_text_;
};

class angles_client : public std::enable_shared_from_this<angles_client> {
  public:
    explicit angles_client(const std::shared_ptr<angles_endpoint>& endpoint)
        : endpoint_(endpoint), timer_(endpoint->io_context()) {}

    void open(ws_handle socket) {
        socket_ = std::move(socket);
        schedule();
    }

    void on_message(const ws_message_handle& message) {
        // Whatever the client says is ignored; only its close matters.
        if (message->opcode() == ws::opcode_t::connection_close_frame) close();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        timer_.cancel();
        socket_.reset();
        if (auto endpoint = endpoint_.lock()) endpoint->client_closed(shared_from_this());
    }

  private:
    void schedule() {
        timer_.expires_after(kStreamPeriod);
        timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (error || self->closed_) return;
            self->send_positions();
            if (!self->closed_) self->schedule();
        });
    }

    void send_positions() {
        if (!socket_) return;
        if (unsent_ > 0) {
            if (++ticks_behind_ >= kMostTicksBehind) {
                console_logger("routes")->warn(
                    "Websocket client dropped: /ws/angles took no message for {} ticks",
                    ticks_behind_);
                socket_->kill();
                close();
            }
            return;
        }
        ticks_behind_ = 0;
        const auto endpoint = endpoint_.lock();
        if (!endpoint) return;
        endpoint->follow_link_changes();
        auto text = endpoint->message_for(copy_coordinate_buffer());
        if (!text) return;
        std::weak_ptr<angles_client> weak = shared_from_this();
        try {
            ++unsent_;
            socket_->send_message(ws::final_frame, ws::opcode_t::text_frame,
                                  restinio::writable_item_t{std::move(text)},
                                  [weak](const asio::error_code& error) {
                                      const auto self = weak.lock();
                                      if (!self) return;
                                      --self->unsent_;
                                      if (error) self->close();
                                  });
        } catch (const std::exception& error) {
            console_logger("routes")->debug("/ws/angles: send failed: {}", error.what());
            close();
        }
    }

    std::weak_ptr<angles_endpoint> endpoint_;
    asio::steady_timer timer_;
    ws_handle socket_;
    bool closed_ = false;
    int unsent_ = 0;  // messages handed to the connection and not yet written
    int ticks_behind_ = 0;
};

handling_status angles_endpoint::accept(const request_handle& request) {
    auto client = std::make_shared<angles_client>(shared_from_this());
    std::weak_ptr<angles_client> weak = client;
    ws_handle socket = upgrade_to_websocket(request, [weak](ws_handle, ws_message_handle message) {
        if (const auto self = weak.lock()) self->on_message(message);
    });
    console_logger("routes")->debug("/ws/angles: WS Connect");
    clients_.insert(client);
    client->open(std::move(socket));
    streams_->joined(kPath);
    return restinio::request_accepted();
}

void angles_endpoint::client_closed(const std::shared_ptr<angles_client>& client) {
    if (clients_.erase(client) == 0) return;
    console_logger("routes")->debug("/ws/angles: WS Disconnect");
    streams_->left(kPath);
}

std::shared_ptr<std::string> angles_endpoint::message_for(
    const std::deque<result_list_ptr>& lists) {
    if (lists.empty()) return nullptr;
    if (lists.back() != cached_newest_ || lists.front() != cached_oldest_ ||
        lists.size() != cached_size_) {
        auto text = smooth_positions_text(lists);
        cached_oldest_ = lists.front();
        cached_newest_ = lists.back();
        cached_size_ = lists.size();
        cached_text_ = text == "[]" ? nullptr : std::make_shared<std::string>(std::move(text));
    }
    return cached_text_;
}

}  // namespace

void register_angles_websocket(web_application& web) {
    register_angles_websocket(web, std::make_shared<stream_clients>(web));
}

void register_angles_websocket(web_application& web, std::shared_ptr<stream_clients> streams) {
    auto endpoint = std::make_shared<angles_endpoint>(web, std::move(streams));
    web.websockets().add(
        kPath, [endpoint](const request_handle& request) { return endpoint->accept(request); });
}

}  // namespace app
