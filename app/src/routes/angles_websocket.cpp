// "/ws/angles". Everything here runs on the io thread except the switching of direction finding,
// which goes to the link worker (it talks to the anchors and may wait for uartMutex). Each client
// has its own 0.1 s timer. A client still busy with its previous message skips a tick and gets the
// newest text at the next one, so a large message (a thousand tags make most of a megabyte) never
// piles up; a client that has been behind for kMostTicksBehind ticks in a row is dropped. The
// message text is shared by all clients until a new result list arrives.
//
// A link switch or a reset stops the reading loop and a clear or a scan changes the anchors, while
// clients stay connected (a browser tab left open from start-up, for one). Each tick therefore
// compares the link and the anchor list with what direction finding was last switched on for, and
// switches it on again, as a connect does, when they differ.
#include "app/angles_websocket.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <asio/steady_timer.hpp>

#include "app/df_control.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline_state.hpp"
#include "app/position_smoothing.hpp"
#include "app/reading_loop.hpp"

namespace app {
namespace {

namespace ws = restinio::websocket::basic;
using namespace std::chrono_literals;

constexpr auto kStreamPeriod = 100ms;
// 6.4 s without taking a message: the client no longer reads.
constexpr int kMostTicksBehind = 64;

void switch_on_direction_finding() {
    if (use_serial) {
        std::lock_guard lock(uartMutex);
        enable_df();
    } else if (use_udp) {
        startEngine();
    }
}

void switch_off_direction_finding() {
    if (use_serial) {
        std::lock_guard lock(uartMutex);
        disable_df();
    }
    df_thread_running = false;
}

class angles_client;

// What direction finding was switched on for.
struct link_state {
    bool serial = false;
    bool udp = false;
    std::uint64_t anchors_generation = 0;

    static link_state now() { return {use_serial, use_udp, anchors.generation()}; }
    bool operator==(const link_state&) const = default;
};

// The endpoint's state: its clients and the last message text (io thread only).
class angles_endpoint : public std::enable_shared_from_this<angles_endpoint> {
  public:
    explicit angles_endpoint(web_application& web) : web_(web) {}

    handling_status accept(const request_handle& request);
    void client_closed(const std::shared_ptr<angles_client>& client);
    // Switches direction finding on again when the link or the anchor list changed since it was
    // last switched on for the connected clients.
    void follow_link_changes();

    // The smoothed positions of `lists` as message text; null when there is nothing to send.
    std::shared_ptr<std::string> message_for(const std::deque<result_list_ptr>& lists);

    asio::io_context& io_context() { return web_.io_context(); }

  private:
    void post_to_link_worker(void (*job)(), const char* what) {
        web_.worker().post([job, what] {
            try {
                job();
            } catch (const std::exception& error) {
                console_logger("routes")->error("/ws/angles: {} failed: {}", what, error.what());
            }
        });
    }

    void switch_on() {
        switched_on_for_ = link_state::now();
        post_to_link_worker(switch_on_direction_finding, "switching direction finding on");
    }

    web_application& web_;
    std::set<std::shared_ptr<angles_client>> clients_;
    link_state switched_on_for_;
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
    // Every connect switches on: anchors added since the first client start sending too, and a
    // loop stopped by a reset starts again.
    switch_on();
    return restinio::request_accepted();
}

void angles_endpoint::follow_link_changes() {
    if (clients_.empty() || link_state::now() == switched_on_for_) return;
    console_logger("routes")->debug("/ws/angles: link or anchors changed, switching on again");
    switch_on();
}

void angles_endpoint::client_closed(const std::shared_ptr<angles_client>& client) {
    if (clients_.erase(client) == 0) return;
    console_logger("routes")->debug("/ws/angles: WS Disconnect");
    // The loop serves every client: only the last one to leave stops it.
    if (clients_.empty()) {
        post_to_link_worker(switch_off_direction_finding, "switching direction finding off");
    }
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
    auto endpoint = std::make_shared<angles_endpoint>(web);
    web.websockets().add("/ws/angles", [endpoint](const request_handle& request) {
        return endpoint->accept(request);
    });
}

}  // namespace app
