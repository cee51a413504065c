// Each client has a timer on the io thread (every 0.1 s) that sends the cache's newest list when
// it changed since the client's last message, to each of its "location_updates" subscriptions;
// the feed's thread never touches a socket. A client still writing its last messages skips a
// tick, so a slow reader gets fewer, newer lists; the websocket layer drops one that stops.
#include "app/omlox/hub_websocket.hpp"

#include <chrono>
#include <map>
#include <set>
#include <string>

#include <asio/steady_timer.hpp>

#include "app/http/websocket_routing.hpp"
#include "app/omlox/omlox_objects.hpp"
#include "app/omlox/topic_payloads.hpp"
#include "app/streams/stream_clients.hpp"

namespace app::omlox {
namespace {

namespace ws = restinio::websocket::basic;
using namespace std::chrono_literals;
using ordered = nlohmann::ordered_json;

constexpr const char* kSocketPath = "/v2/ws/socket";
constexpr auto kTick = 100ms;
constexpr std::size_t kMaxSubscriptions = 16;

enum error_code {
    kUnknownEvent = 10000,
    kUnknownTopic = 10001,
    kSubscriptionFailed = 10002,
    kUnsubscribeFailed = 10003,
    kInvalidData = 10005,
};

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class hub_client : public std::enable_shared_from_this<hub_client> {
  public:
    hub_client(asio::io_context& io, std::shared_ptr<const location_cache> locations,
               hub_stores stores, std::shared_ptr<std::set<std::shared_ptr<hub_client>>> clients,
               std::shared_ptr<stream_clients> streams,
               std::shared_ptr<const fence_event_ring> fence_events)
        : timer_(io),
          locations_(std::move(locations)),
          zones_(std::move(stores.zones)),
          trackables_(std::move(stores.trackables)),
          fences_(std::move(stores.fences)),
          clients_(std::move(clients)),
          streams_(std::move(streams)),
          fence_events_(std::move(fence_events)),
          sent_generation_(locations_->generation()) {}

    // A hub client is a stream client: direction finding stays on while one is connected.
    void open(ws_handle socket) {
        socket_ = std::move(socket);
        streams_->joined(kSocketPath);
        schedule();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        timer_.cancel();
        socket_.reset();
        streams_->left(kSocketPath);
        clients_->erase(shared_from_this());
    }

    void take(const std::string& text) {
        const auto message = nlohmann::json::parse(text, nullptr, false);
        if (!message.is_object() || !message.contains("event") || !message["event"].is_string()) {
            return fail(kInvalidData, "A message is a JSON object with an \"event\"");
        }
        const std::string event = message["event"];
        if (event == "subscribe") return subscribe(message);
        if (event == "unsubscribe") return unsubscribe(message);
        fail(kUnknownEvent, "There is no event '" + event + "'");
    }

  private:
    struct subscription {
        std::string topic;
        topic_filter filter;
        std::uint64_t next_event = 0;  // fence events: the ring's number of the next to send
    };

    static bool fence_topic(const std::string& topic) {
        return topic == "fence_events" || topic == "fence_events:geojson";
    }

    void subscribe(const nlohmann::json& message) {
        const auto topic = message.find("topic");
        if (topic == message.end() || !topic->is_string()) {
            return fail(kInvalidData, "A subscription names its \"topic\"");
        }
        const std::string name = *topic;
        if (name == "proximity_updates" || name == "collision_events") {
            return fail(kSubscriptionFailed,
                        "Subscription failed: topic '" + name + "' is not served by this server");
        }
        if (name != "location_updates" && name != "location_updates:geojson" &&
            name != "trackable_motions" && !fence_topic(name)) {
            return fail(kUnknownTopic,
                        "Subscription failed. There is no topic with name '" + name + "'.");
        }
        if (subscriptions_.size() >= kMaxSubscriptions) {
            return fail(kSubscriptionFailed, "Subscription failed: at most 16 per connection");
        }
        subscription added{name, {}, fence_events_->end()};
        if (const auto params = message.find("params"); params != message.end()) {
            try {
                added.filter = topic_filter_from(*params, name);
            } catch (const std::invalid_argument& error) {
                return fail(kInvalidData, error.what());
            }
            if (added.filter.wgs84 && !plan_projection()) {
                return fail(kSubscriptionFailed,
                            "Subscription failed: the floor plan's zone has no ground control "
                            "points, so locations have no WGS84 form");
            }
        }
        const auto id = next_id_++;
        subscriptions_.emplace(id, added);
        send(ordered{{"event", "subscribed"}, {"topic", name}, {"subscription_id", id}});
    }

    void unsubscribe(const nlohmann::json& message) {
        const auto id = message.find("subscription_id");
        if (id == message.end() || !id->is_number_integer() ||
            subscriptions_.erase(id->get<std::int64_t>()) == 0) {
            return fail(kUnsubscribeFailed, "Unsubscribe failed: no such \"subscription_id\"");
        }
        send(ordered{{"event", "unsubscribed"}, {"subscription_id", *id}});
    }

    void fail(int code, const std::string& description) {
        send(ordered{{"event", "error"}, {"code", code}, {"description", description}});
    }

    std::optional<plan_transform> plan_projection() const {
        const auto zone = zones_->find(kPlanZoneId);
        try {
            return zone ? zone_transform(*zone) : std::nullopt;
        } catch (const std::invalid_argument&) {
            return std::nullopt;
        }
    }

    void schedule() {
        timer_.expires_after(kTick);
        timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (error || self->closed_) return;
            self->streams_->follow_link_changes(kSocketPath);
            self->send_locations();
            if (!self->closed_) self->schedule();
        });
    }

    void send_fence_events() {
        for (auto& [id, wanted] : subscriptions_) {
            if (!fence_topic(wanted.topic) || closed_) continue;
            auto [events, next] = fence_events_->from(wanted.next_event, 64);
            wanted.next_event = next;
            const topic_filter& filter = wanted.filter;
            std::erase_if(events,
                          [&filter](const ordered& event) { return !passes(filter, event, true); });
            if (events.empty()) continue;
            ordered payload = wanted.topic == "fence_events"
                                  ? ordered(std::move(events))
                                  : ordered::array({fence_event_features(events, fences_())});
            send(ordered{{"event", "message"},
                         {"topic", wanted.topic},
                         {"subscription_id", id},
                         {"payload", std::move(payload)}});
        }
    }

    // The payload of a location topic's message for `list`, or nothing when the filters leave
    // nothing of it.
    std::optional<ordered> location_payload(const subscription& wanted,
                                            const std::vector<tag_location>& list,
                                            const plan_transform* projection,
                                            std::int64_t sent) const {
        ordered payload = ordered::array();
        if (wanted.topic == "trackable_motions") {
            for (const auto& trackable : trackables_->list()) {
                if (wanted.filter.id && trackable.value("id", "") != *wanted.filter.id) continue;
                auto motion = trackable_motion(trackable, list, projection, sent);
                if (!motion || !passes(wanted.filter, (*motion)["location"], false)) continue;
                payload.push_back(std::move(*motion));
            }
        } else {
            std::vector<ordered> locations;
            for (const auto& entry : list) {
                auto location = location_json(entry.position, extras_of(entry, sent), projection);
                if (passes(wanted.filter, location, false))
                    locations.push_back(std::move(location));
            }
            if (locations.empty()) return std::nullopt;
            if (wanted.topic == "location_updates") {
                payload = ordered(std::move(locations));
            } else {
                payload.push_back(location_features(locations));
            }
        }
        if (payload.empty()) return std::nullopt;
        return payload;
    }

    void send_locations() {
        if (!socket_ || unsent_ > 0 || subscriptions_.empty()) return;
        send_fence_events();
        if (closed_) return;
        const auto generation = locations_->generation();
        if (generation == sent_generation_) return;
        sent_generation_ = generation;
        const auto list = locations_->all();
        if (list->empty()) return;
        const auto sent = now_ms();
        std::optional<plan_transform> projection;
        for (const auto& [id, wanted] : subscriptions_) {
            if (fence_topic(wanted.topic)) continue;
            if (wanted.filter.wgs84 && !projection) projection = plan_projection();
            // Points removed from the zone since: nothing in WGS84 for now.
            if (wanted.filter.wgs84 && !projection) continue;
            auto payload =
                location_payload(wanted, *list, wanted.filter.wgs84 ? &*projection : nullptr, sent);
            if (!payload) continue;
            send(ordered{{"event", "message"},
                         {"topic", wanted.topic},
                         {"subscription_id", id},
                         {"payload", std::move(*payload)}});
            if (closed_) return;
        }
    }

    void send(const ordered& message) {
        if (!socket_) return;
        ++unsent_;
        std::weak_ptr<hub_client> weak = shared_from_this();
        socket_->send_message(ws::final_frame, ws::opcode_t::text_frame,
                              restinio::writable_item_t{message.dump(
                                  -1, ' ', false, nlohmann::json::error_handler_t::replace)},
                              [weak](const asio::error_code& error) {
                                  const auto self = weak.lock();
                                  if (!self) return;
                                  --self->unsent_;
                                  if (error) self->close();
                              });
    }

    asio::steady_timer timer_;
    std::shared_ptr<const location_cache> locations_;
    std::shared_ptr<const object_store> zones_;
    std::shared_ptr<const object_store> trackables_;
    std::function<std::vector<nlohmann::ordered_json>()> fences_;
    std::shared_ptr<std::set<std::shared_ptr<hub_client>>> clients_;
    std::shared_ptr<stream_clients> streams_;
    std::shared_ptr<const fence_event_ring> fence_events_;
    std::uint64_t sent_generation_;
    std::map<std::int64_t, subscription> subscriptions_;
    std::int64_t next_id_ = 1;
    ws_handle socket_;
    bool closed_ = false;
    int unsent_ = 0;
};

}  // namespace

void fence_event_ring::push(nlohmann::ordered_json event) {
    thread_safety::mutex_lock lock(mutex_);
    events_.push_back(std::move(event));
    if (events_.size() > kSize) events_.pop_front();
    ++end_;
}

std::uint64_t fence_event_ring::end() const {
    thread_safety::mutex_lock lock(mutex_);
    return end_;
}

std::pair<std::vector<nlohmann::ordered_json>, std::uint64_t> fence_event_ring::from(
    std::uint64_t from, std::size_t most) const {
    thread_safety::mutex_lock lock(mutex_);
    const std::uint64_t begin = end_ - events_.size();
    std::uint64_t at = std::max(from, begin);
    std::vector<nlohmann::ordered_json> found;
    for (; at < end_ && found.size() < most; ++at) found.push_back(events_[at - begin]);
    return {std::move(found), at};
}

void register_hub_websocket(web_application& web, std::shared_ptr<const location_cache> locations,
                            hub_stores stores, std::shared_ptr<stream_clients> streams,
                            std::shared_ptr<const fence_event_ring> fence_events) {
    auto clients = std::make_shared<std::set<std::shared_ptr<hub_client>>>();
    web.websockets().add(kSocketPath, [&web, locations, stores, clients, streams,
                                       fence_events](const request_handle& request) {
        auto client = std::make_shared<hub_client>(web.io_context(), locations, stores, clients,
                                                   streams, fence_events);
        std::weak_ptr<hub_client> weak = client;
        ws_handle socket = upgrade_to_websocket(
            web.websockets(), request, [weak](ws_handle, ws_message_handle message) {
                const auto self = weak.lock();
                if (!self) return;
                if (message->opcode() == ws::opcode_t::connection_close_frame) {
                    self->close();
                } else if (message->opcode() == ws::opcode_t::text_frame) {
                    self->take(message->payload());
                }
            });
        clients->insert(client);
        client->open(std::move(socket));
        return restinio::request_accepted();
    });
}

}  // namespace app::omlox
