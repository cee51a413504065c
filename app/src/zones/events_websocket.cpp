// "/ws/events": every zone event, and every alert that starts or ends, as one JSON text message.
// Events wait in a bounded ring that the io thread reads every 0.1 s for each client, so the feed's
// thread never touches a socket and nothing posts to the io thread after it has ended. A client
// that falls a whole ring behind skips to the oldest event still held; the websocket layer drops a
// client that stops reading.
#include <chrono>
#include <deque>
#include <memory>
#include <set>

#include <asio/steady_timer.hpp>

#include <thread_safety/mutex.hpp>

#include "app/alerts/alerts.hpp"
#include "app/history/zone_event_json.hpp"
#include "app/logging.hpp"
#include "app/zones/zone_events.hpp"
#include "zones/events_websocket.hpp"

namespace app {
namespace {

namespace ws = restinio::websocket::basic;
using namespace std::chrono_literals;

constexpr const char* kEventsPath = "/ws/events";
constexpr std::size_t kRingSize = 4096;
// Messages one client is handed per tick, well within the websocket layer's queue bound.
constexpr std::size_t kMostPerTick = 32;
constexpr auto kTick = 100ms;

// The newest events as text, numbered from 0 (any thread).
class event_ring {
  public:
    void push(std::string text) {
        thread_safety::mutex_lock lock(mutex_);
        texts_.push_back(std::move(text));
        if (texts_.size() > kRingSize) texts_.pop_front();
        ++end_;
    }
    std::uint64_t end() const {
        thread_safety::mutex_lock lock(mutex_);
        return end_;
    }
    // The texts from number `from` on (at most `most`), and the number after the last one.
    std::pair<std::vector<std::string>, std::uint64_t> from(std::uint64_t from,
                                                            std::size_t most) const {
        thread_safety::mutex_lock lock(mutex_);
        const std::uint64_t begin = end_ - texts_.size();
        std::uint64_t at = std::max(from, begin);
        std::vector<std::string> found;
        for (; at < end_ && found.size() < most; ++at) found.push_back(texts_[at - begin]);
        return {std::move(found), at};
    }

  private:
    mutable thread_safety::mutex mutex_;
    std::deque<std::string> texts_ GUARDED_BY(mutex_);
    std::uint64_t end_ GUARDED_BY(mutex_) = 0;
};

class events_client : public std::enable_shared_from_this<events_client> {
  public:
    events_client(asio::io_context& io, std::shared_ptr<event_ring> ring,
                  std::shared_ptr<std::set<std::shared_ptr<events_client>>> clients)
        : timer_(io), ring_(std::move(ring)), clients_(std::move(clients)), next_(ring_->end()) {}

    void open(ws_handle socket) {
        socket_ = std::move(socket);
        schedule();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        timer_.cancel();
        socket_.reset();
        clients_->erase(shared_from_this());
    }

  private:
    void schedule() {
        timer_.expires_after(kTick);
        timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (error || self->closed_) return;
            self->send_new();
            if (!self->closed_) self->schedule();
        });
    }

    void send_new() {
        if (!socket_ || unsent_ > 0) return;
        auto [texts, next] = ring_->from(next_, kMostPerTick);
        next_ = next;
        std::weak_ptr<events_client> weak = shared_from_this();
        for (auto& text : texts) {
            ++unsent_;
            socket_->send_message(ws::final_frame, ws::opcode_t::text_frame,
                                  restinio::writable_item_t{std::move(text)},
                                  [weak](const asio::error_code& error) {
                                      const auto self = weak.lock();
                                      if (!self) return;
                                      --self->unsent_;
                                      if (error) self->close();
                                  });
            if (closed_) return;
        }
    }

    asio::steady_timer timer_;
    std::shared_ptr<event_ring> ring_;
    std::shared_ptr<std::set<std::shared_ptr<events_client>>> clients_;
    std::uint64_t next_;
    ws_handle socket_;
    bool closed_ = false;
    int unsent_ = 0;
};

}  // namespace

void register_events_websocket(web_application& web) {
    auto ring = std::make_shared<event_ring>();
    web.services().zone_events.add([ring](const zone_event& event) {
        ring->push(
            zone_event_json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    });
    // Alerts starting and ending share the stream; their "event" tells them from zone events.
    web.services().alerts.changes.add([ring](const alert_change& change) {
        ring->push(alert_change_json(change).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace));
    });
    auto clients = std::make_shared<std::set<std::shared_ptr<events_client>>>();
    web.websockets().add(kEventsPath, [&web, ring, clients](const request_handle& request) {
        auto client = std::make_shared<events_client>(web.io_context(), ring, clients);
        std::weak_ptr<events_client> weak = client;
        ws_handle socket = upgrade_to_websocket(
            web.websockets(), request, [weak](ws_handle, ws_message_handle message) {
                if (message->opcode() != ws::opcode_t::connection_close_frame) return;
                if (const auto self = weak.lock()) self->close();
            });
        clients->insert(client);
        client->open(std::move(socket));
        return restinio::request_accepted();
    });
}

}  // namespace app
