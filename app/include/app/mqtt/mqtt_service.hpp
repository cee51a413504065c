#pragma once
// The server's side of the broker: publishes the smoothed positions (and their omlox form), the
// filtered angles when asked, the anchors' status and the server's status with its last will,
// takes gateways' report lines in, and keeps direction finding on while it publishes or while
// "run_without_clients" holds. Settings are applied while the server runs.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <mqtt_link/client.hpp>
#include <nlohmann/json.hpp>

#include <thread_safety/mutex.hpp>

#include "app/mqtt/mqtt_settings.hpp"
#include "app/pipeline/calculation.hpp"
#include "app/pipeline/position_feed.hpp"
#include "app/tracking/chosen_positions.hpp"

namespace app {

class web_application;
class stream_clients;

class mqtt_service {
  public:
    mqtt_service(web_application& web, std::shared_ptr<stream_clients> streams);
    ~mqtt_service();
    mqtt_service(const mqtt_service&) = delete;
    mqtt_service& operator=(const mqtt_service&) = delete;

    // Replaces the connection (a new one when the broker settings changed) and the headless hold.
    // On the link worker.
    void apply(const mqtt_settings& settings, bool run_without_clients);
    // {"state", "last_error", "published", "dropped", "queued", "connects", "reports": {...}}.
    nlohmann::ordered_json connection_state() const;

  private:
    void publish_positions(const lean_position_list& positions);
    void take_solved(const std::vector<std::shared_ptr<const position_result>>& solved);
    void run_worker();
    // The statuses that changed or are due again (kAnchorStatusPeriod), a bounded number per
    // call, and the clearing of those whose anchor left the list.
    void publish_anchor_statuses(std::chrono::steady_clock::time_point now);
    void on_broker_message(std::string_view topic, std::string_view payload);
    void on_connection_event(mqtt_link::connection_state state, const std::string& description);
    void hold_direction_finding(bool wanted);
    std::shared_ptr<mqtt_link::client> current_client() const;
    void retire(std::shared_ptr<mqtt_link::client> old_client);

    web_application& web_;
    std::shared_ptr<stream_clients> streams_;
    const std::int64_t start_time_ms_;

    mutable thread_safety::mutex mutex_;
    mqtt_settings settings_ GUARDED_BY(mutex_);
    std::shared_ptr<mqtt_link::client> client_ GUARDED_BY(mutex_);
    std::map<std::string, std::array<double, 3>, std::less<>> published_positions_
        GUARDED_BY(mutex_);
    // What each listed anchor's status last said (without its moving figures) and when it went
    // out, on the current connection; only anchors of the list.
    struct sent_status {
        std::string key;
        std::chrono::steady_clock::time_point sent;
    };
    std::map<std::string, sent_status> anchor_payloads_ GUARDED_BY(mutex_);
    // Anchors whose status this client left retained on the broker; only anchors of the list
    // (an anchor that leaves it has its status deleted).
    std::set<std::string> retained_anchors_ GUARDED_BY(mutex_);
    // Latitude and longitude of each tag's newest solve, in cloud mode only.
    std::map<std::string, std::pair<double, double>, std::less<>> geographic_ GUARDED_BY(mutex_);
    std::deque<std::shared_ptr<const position_result>> solved_ GUARDED_BY(mutex_);
    std::uint64_t solved_dropped_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool anchors_due_ GUARDED_BY(mutex_) = false;
    thread_safety::condition_variable wake_;

    // The smoothed or the tracked positions, as "tracking" chooses.
    std::unique_ptr<chosen_positions> positions_;
    std::uint64_t subscriber_id_ = 0;
    // The reading loop's forgotten tags, dropped from the per-tag maps above.
    std::uint64_t forgotten_id_ = 0;
    std::shared_ptr<bool> held_;  // io thread only: whether this service counts as a stream client
    std::thread worker_;
};

// Reads the settings, starts the service and registers GET and POST "/api/mqtt". The service is
// kept by `web`; the answer is for those that read its connection state.
std::shared_ptr<mqtt_service> start_mqtt(web_application& web,
                                         std::shared_ptr<stream_clients> streams);

}  // namespace app
