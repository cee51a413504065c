// "/orvane/pos". The wait for the next report must not stall the io thread, so one pump thread per
// endpoint takes the reports from the queue (while at least one client is connected and positions
// have started) and posts each to the io thread, which writes it to every client. A client whose
// previous message is still being written skips one, so a slow client costs no growing queue.
#include <chrono>
#include <map>
#include <thread>

#include <asio/post.hpp>
#include <thread_safety/mutex.hpp>

#include "app/orvane/cloud_routes.hpp"
#include "cloud_messages.hpp"

namespace app::orvane {
namespace {

namespace ws = restinio::websocket::basic;
using namespace std::chrono_literals;

// The bound of each wait for a report.
constexpr auto kReportWait = 1000ms;
// How often the pump looks again while no position has been reported yet.
constexpr auto kStartedPoll = 100ms;

class position_stream : public std::enable_shared_from_this<position_stream> {
  public:
    position_stream(asio::io_context& io, std::shared_ptr<cloud_client> client)
        : io_(io), client_(std::move(client)) {}

    ~position_stream() {
        {
            thread_safety::mutex_lock lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (pump_.joinable()) pump_.join();
    }

    void start() {
        pump_ = std::thread([this] { pump(); });
    }

    handling_status accept(const websocket_router& router, const request_handle& request) {
        if (!client_->settings().use_websocket) {
            ws_handle socket =
                upgrade_to_websocket(router, request, [](ws_handle, ws_message_handle) {});
            socket->shutdown();
            return restinio::request_accepted();
        }
        // Before the answer goes out, so the client sees only reports made after its connect.
        client_->tasks().clear();
        const auto id = next_id_++;
        std::weak_ptr<position_stream> weak = shared_from_this();
        ws_handle socket =
            upgrade_to_websocket(router, request, [weak, id](ws_handle, ws_message_handle message) {
                // What the client says is discarded; only its close matters.
                if (message->opcode() != ws::opcode_t::connection_close_frame) return;
                if (const auto self = weak.lock()) self->closed(id);
            });
        orvane_log()->debug("/orvane/pos: WS Connect");
        clients_.emplace(id, connection{std::move(socket), false, nullptr});
        {
            thread_safety::mutex_lock lock(mutex_);
            ++connected_;
        }
        wake_.notify_all();
        return restinio::request_accepted();
    }

  private:
    struct connection {
        ws_handle socket;
        bool write_pending = false;
        // The newest report that came while a write was under way: sent when it ends, so a
        // report is replaced only by a newer one, never lost to a busy connection.
        std::shared_ptr<std::string> waiting;
    };

    void closed(std::uint64_t id) {
        if (clients_.erase(id) == 0) return;
        {
            thread_safety::mutex_lock lock(mutex_);
            --connected_;
        }
        client_->pos_eng_started = false;
        orvane_log()->debug("/orvane/pos: WS Disconnect");
    }

    void deliver(const std::shared_ptr<std::string>& text) {
        for (auto& [id, peer] : clients_) {
            if (peer.write_pending) {
                peer.waiting = text;
                continue;
            }
            send(id, peer, text);
        }
    }

    void send(std::uint64_t id, connection& peer, const std::shared_ptr<std::string>& text) {
        std::weak_ptr<position_stream> weak = shared_from_this();
        peer.write_pending = true;
        try {
            peer.socket->send_message(ws::final_frame, ws::opcode_t::text_frame,
                                      restinio::writable_item_t{text},
                                      [weak, id](const asio::error_code& error) {
                                          const auto self = weak.lock();
                                          if (!self) return;
                                          const auto found = self->clients_.find(id);
                                          if (found == self->clients_.end()) return;
                                          auto& written = found->second;
                                          written.write_pending = false;
                                          if (error) {
                                              self->closed(id);
                                              return;
                                          }
                                          if (auto next = std::move(written.waiting)) {
                                              self->send(id, written, next);
                                          }
                                      });
        } catch (const std::exception& error) {
            orvane_log()->debug("/orvane/pos: send failed: {}", error.what());
            peer.write_pending = false;
        }
    }

    void pump() {
        for (;;) {
            {
                thread_safety::mutex_lock lock(mutex_);
                while (!stopping_ && connected_ == 0) wake_.wait(mutex_);
                if (stopping_) return;
                if (!client_->pos_eng_started) {
                    const auto deadline = std::chrono::steady_clock::now() + kStartedPoll;
                    while (!stopping_ &&
                           wake_.wait_until(mutex_, deadline) == std::cv_status::no_timeout) {
                    }
                    continue;
                }
            }
            auto report = client_->tasks().pop_for(kReportWait);
            if (!report) continue;
            auto text = std::make_shared<std::string>(report->body.dump(
                -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
            std::weak_ptr<position_stream> weak = weak_from_this();
            asio::post(io_, [weak, text] {
                if (const auto self = weak.lock()) self->deliver(text);
            });
        }
    }

    asio::io_context& io_;
    std::shared_ptr<cloud_client> client_;
    // io thread only
    std::map<std::uint64_t, connection> clients_;
    std::uint64_t next_id_ = 1;
    // shared with the pump
    thread_safety::mutex mutex_;
    thread_safety::condition_variable wake_;
    std::size_t connected_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread pump_;
};

}  // namespace

void register_position_websocket(web_application& web, std::shared_ptr<cloud_client> client) {
    auto stream = std::make_shared<position_stream>(web.io_context(), std::move(client));
    stream->start();
    web.websockets().add("/orvane/pos",
                         [stream, &router = web.websockets()](const request_handle& request) {
                             return stream->accept(router, request);
                         });
}

}  // namespace app::orvane
