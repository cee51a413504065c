// "/ws/positions". Runs on the io thread; each client has its own 0.1 s timer and remembers what
// it was sent. The lean positions are made once per state of the coordinate buffer and shared by
// all clients. A client still busy with its previous message skips a tick; its changes wait for
// the next message, so nothing piles up, and one behind for kMostTicksBehind ticks is dropped.
#include "app/positions_websocket.hpp"

#include <chrono>
#include <memory>
#include <set>
#include <string>

#include <asio/steady_timer.hpp>

#include "app/lean_positions.hpp"
#include "app/logging.hpp"
#include "app/pipeline_state.hpp"
#include "app/position_smoothing.hpp"

namespace app {
namespace {

namespace ws = restinio::websocket::basic;
using namespace std::chrono_literals;

constexpr const char* kPath = "/ws/positions";
constexpr auto kStreamPeriod = 100ms;
// 6.4 s without taking a message: the client no longer reads.
constexpr int kMostTicksBehind = 64;

class positions_client;

class positions_endpoint : public std::enable_shared_from_this<positions_endpoint> {
  public:
    positions_endpoint(web_application& web, std::shared_ptr<stream_clients> streams)
        : web_(web), streams_(std::move(streams)) {}

    handling_status accept(const request_handle& request);
    void client_closed(const std::shared_ptr<positions_client>& client);
    void follow_link_changes() { streams_->follow_link_changes(kPath); }
    // The lean positions of the coordinate buffer as it is now.
    std::shared_ptr<const std::vector<lean_position>> current_positions();

    asio::io_context& io_context() { return web_.io_context(); }

  private:
    web_application& web_;
    std::shared_ptr<stream_clients> streams_;
    std::set<std::shared_ptr<positions_client>> clients_;
    // The buffer state the cached positions were made from: its oldest and newest list, its size.
    result_list_ptr cached_oldest_;
    result_list_ptr cached_newest_;
    std::size_t cached_size_ = 0;
    std::shared_ptr<const std::vector<lean_position>> cached_;
};

class positions_client : public std::enable_shared_from_this<positions_client> {
  public:
    explicit positions_client(const std::shared_ptr<positions_endpoint>& endpoint)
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
            self->send_changes();
            if (!self->closed_) self->schedule();
        });
    }

    void send_changes() {
        if (!socket_) return;
        if (unsent_ > 0) {
            if (++ticks_behind_ >= kMostTicksBehind) {
                console_logger("routes")->warn(
                    "Websocket client dropped: {} took no message for {} ticks", kPath,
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
        auto text = changes_.next_message(*endpoint->current_positions());
        if (text.empty()) return;
        std::weak_ptr<positions_client> weak = shared_from_this();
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
            console_logger("routes")->debug("{}: send failed: {}", kPath, error.what());
            close();
        }
    }

    std::weak_ptr<positions_endpoint> endpoint_;
    asio::steady_timer timer_;
    ws_handle socket_;
    position_changes changes_;
    bool closed_ = false;
    int unsent_ = 0;  // messages handed to the connection and not yet written
    int ticks_behind_ = 0;
};

handling_status positions_endpoint::accept(const request_handle& request) {
    auto client = std::make_shared<positions_client>(shared_from_this());
    std::weak_ptr<positions_client> weak = client;
    ws_handle socket = upgrade_to_websocket(request, [weak](ws_handle, ws_message_handle message) {
        if (const auto self = weak.lock()) self->on_message(message);
    });
    console_logger("routes")->debug("{}: WS Connect", kPath);
    clients_.insert(client);
    client->open(std::move(socket));
    streams_->joined(kPath);
    return restinio::request_accepted();
}

void positions_endpoint::client_closed(const std::shared_ptr<positions_client>& client) {
    if (clients_.erase(client) == 0) return;
    console_logger("routes")->debug("{}: WS Disconnect", kPath);
    streams_->left(kPath);
}

std::shared_ptr<const std::vector<lean_position>> positions_endpoint::current_positions() {
    const auto lists = copy_coordinate_buffer();
    const result_list_ptr oldest = lists.empty() ? nullptr : lists.front();
    const result_list_ptr newest = lists.empty() ? nullptr : lists.back();
    if (!cached_ || newest != cached_newest_ || oldest != cached_oldest_ ||
        lists.size() != cached_size_) {
        cached_ = std::make_shared<const std::vector<lean_position>>(lean_positions(lists));
        cached_oldest_ = oldest;
        cached_newest_ = newest;
        cached_size_ = lists.size();
    }
    return cached_;
}

}  // namespace

void register_positions_websocket(web_application& web, std::shared_ptr<stream_clients> streams) {
    auto endpoint = std::make_shared<positions_endpoint>(web, std::move(streams));
    web.websockets().add(
        kPath, [endpoint](const request_handle& request) { return endpoint->accept(request); });
}

}  // namespace app
