#include "stream_endpoint.hpp"

#include <chrono>
#include <cstdint>
#include <set>
#include <utility>

#include <asio/steady_timer.hpp>

#include "app/logging.hpp"
#include "early_send_gate.hpp"
#include "tick_cadence.hpp"

namespace app {
namespace {

namespace ws = restinio::websocket::basic;
using namespace std::chrono_literals;

// 64 regular ticks without taking a message (6.4 s at the usual period): the client no longer
// reads.
constexpr int kMostTicksBehind = 64;

class stream_client;

// The endpoint's state: its clients (io thread only).
class stream_endpoint : public std::enable_shared_from_this<stream_endpoint> {
  public:
    stream_endpoint(web_application& web, std::shared_ptr<stream_clients> streams, const char* path,
                    stream_source_factory make_source, stream_options options)
        : web_(web),
          streams_(std::move(streams)),
          path_(path),
          make_source_(std::move(make_source)),
          options_(options) {}

    handling_status accept(const request_handle& request);
    void client_closed(const std::shared_ptr<stream_client>& client);
    void follow_link_changes() { streams_->follow_link_changes(path_); }
    const char* path() const { return path_; }
    const stream_options& options() const { return options_; }
    asio::io_context& io_context() { return web_.io_context(); }
    health::counter& messages_sent() { return web_.pipeline().health.stream_messages; }

  private:
    web_application& web_;
    std::shared_ptr<stream_clients> streams_;
    const char* path_;
    stream_source_factory make_source_;
    const stream_options options_;
    std::set<std::shared_ptr<stream_client>> clients_;
};

class stream_client : public std::enable_shared_from_this<stream_client> {
  public:
    stream_client(const std::shared_ptr<stream_endpoint>& endpoint, stream_message_source source)
        : endpoint_(endpoint),
          path_(endpoint->path()),
          options_(endpoint->options()),
          timer_(endpoint->io_context()),
          messages_sent_(endpoint->messages_sent()),
          source_(std::move(source)) {}

    void open(ws_handle socket) {
        socket_ = std::move(socket);
        next_regular_ = std::chrono::steady_clock::now();
        schedule_regular(false);
    }

    void on_message(const ws_message_handle& message) {
        if (message->opcode() == ws::opcode_t::connection_close_frame) {
            close();
            return;
        }
        // What the client says is discarded; it may only bring the next tick forward.
        if (!options_.client_message_sends || closed_) return;
        const auto now = std::chrono::steady_clock::now();
        if (const auto at = early_.on_client_message(now, next_regular_)) wait_until(*at, false);
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        timer_.cancel();
        socket_.reset();
        if (auto endpoint = endpoint_.lock()) endpoint->client_closed(shared_from_this());
    }

  private:
    // After a regular tick the next keeps the cadence; after the first and after an early one
    // (a client's message) it comes a period later, as the stream has always waited.
    void schedule_regular(bool after_regular) {
        const auto now = std::chrono::steady_clock::now();
        next_regular_ = after_regular ? next_regular_tick(next_regular_, now, options_.period)
                                      : now + options_.period;
        wait_until(next_regular_, true);
    }

    // Arms the timer for the next tick; a wait armed before is given up (its handler sees a
    // newer wait number and returns).
    void wait_until(std::chrono::steady_clock::time_point at, bool regular) {
        const std::uint64_t wait = ++wait_number_;
        timer_.expires_at(at);
        timer_.async_wait(
            [self = shared_from_this(), wait, regular](const asio::error_code& error) {
                if (error || self->closed_ || wait != self->wait_number_) return;
                self->early_.ticked(std::chrono::steady_clock::now());
                self->send_next(regular);
                if (!self->closed_) self->schedule_regular(regular);
            });
    }

    void send_next(bool regular) {
        if (!socket_) return;
        if (unsent_ > 0) {
            // Only regular ticks measure how long the client has not read.
            if (regular && ++ticks_behind_ >= kMostTicksBehind) {
                console_logger("routes")->warn(
                    "Websocket client dropped: {} took no message for {} ticks", path_,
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
        auto message = source_();
        if (!message) return;
        std::weak_ptr<stream_client> weak = shared_from_this();
        try {
            ++unsent_;
            messages_sent_.add();
            socket_->send_message(ws::final_frame, ws::opcode_t::text_frame, std::move(*message),
                                  [weak](const asio::error_code& error) {
                                      const auto self = weak.lock();
                                      if (!self) return;
                                      --self->unsent_;
                                      if (error) self->close();
                                  });
        } catch (const std::exception& error) {
            console_logger("routes")->debug("{}: send failed: {}", path_, error.what());
            close();
        }
    }

    std::weak_ptr<stream_endpoint> endpoint_;
    const char* path_;
    const stream_options options_;
    asio::steady_timer timer_;
    std::uint64_t wait_number_ = 0;  // of the wait armed last
    std::chrono::steady_clock::time_point next_regular_;
    early_send_gate early_;
    health::counter& messages_sent_;  // the pipeline's count of messages handed to clients
    stream_message_source source_;
    ws_handle socket_;
    bool closed_ = false;
    int unsent_ = 0;  // messages handed to the connection and not yet written
    int ticks_behind_ = 0;
};

handling_status stream_endpoint::accept(const request_handle& request) {
    auto client = std::make_shared<stream_client>(shared_from_this(), make_source_());
    std::weak_ptr<stream_client> weak = client;
    ws_handle socket = upgrade_to_websocket(web_.websockets(), request,
                                            [weak](ws_handle, ws_message_handle message) {
                                                if (const auto self = weak.lock())
                                                    self->on_message(message);
                                            });
    console_logger("routes")->debug("{}: WS Connect", path_);
    clients_.insert(client);
    client->open(std::move(socket));
    streams_->joined(path_);
    return restinio::request_accepted();
}

void stream_endpoint::client_closed(const std::shared_ptr<stream_client>& client) {
    if (clients_.erase(client) == 0) return;
    console_logger("routes")->debug("{}: WS Disconnect", path_);
    streams_->left(path_);
}

}  // namespace

void register_stream_endpoint(web_application& web, std::shared_ptr<stream_clients> streams,
                              const char* path, stream_source_factory make_source,
                              stream_options options) {
    auto endpoint = std::make_shared<stream_endpoint>(web, std::move(streams), path,
                                                      std::move(make_source), options);
    web.websockets().add(
        path, [endpoint](const request_handle& request) { return endpoint->accept(request); });
}

}  // namespace app
