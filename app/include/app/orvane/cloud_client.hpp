#pragma once
// The cloud module's state and operations: the logged-in customer (OrvaneCustomer), the main
// account's token, the anchor set-up, the model upload, the run that makes the position creator,
// and the position reports with their one-entry queue and sender threads.
//
// Threads: the endpoint operations run on worker threads (never the io thread) and may wait for
// the service up to the call time-out; the state is guarded by one lock that is never held during
// a call. send_position runs on the reading loop. A run replaces the creator atomically, so the
// reading loop reports through either the old or the new one.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <qelvar_serial/spa.hpp>
#include <thread_safety/mutex.hpp>

#include "app/anchors/anchor.hpp"
#include "app/orvane/cloud_http.hpp"
#include "app/orvane/cloud_settings.hpp"
#include "app/orvane/position_creator.hpp"
#include "app/orvane/report_queue.hpp"
#include "app/orvane/send_throttle.hpp"
#include "app/pipeline/health_figures.hpp"

namespace app::orvane {

inline constexpr int NUM_WORKER_THREADS = 20;
inline constexpr std::chrono::milliseconds ORVANE_REPORT_INTERVAL{1500};

// One anchor of the last successful anchor set-up (a scan entry).
struct connected_anchor {
    std::string com;                // port name, "" without channel
    nlohmann::ordered_json config;  // null while unconfigured
    std::string mac;                // as the scan gave it
    // Hands over the anchor's serial channel, once; empty for anchors heard over UDP.
    std::function<std::unique_ptr<qelvar_serial::SPA>()> take_channel;
    bool channel_taken = false;
};

struct cloud_scan_result {
    std::vector<connected_anchor> anchors;
    bool success = false;
};

// The rescan (serial or UDP by the link flags); nothing when the scan gave no result.
using scan_anchors_callback = std::function<std::optional<cloud_scan_result>()>;
// Makes the anchors the anchor list and starts direction finding: true when it runs, nothing when
// no link is on.
using run_engine_callback =
    std::function<std::optional<bool>(const std::vector<std::shared_ptr<OrvaneAnchor>>&)>;

struct OrvaneCustomer {
    std::string bearer_token;  // secret: never logged nor shown
    std::string email;
    std::string id;
    nlohmann::ordered_json buildings = nlohmann::ordered_json::array();
    nlohmann::ordered_json selectedBuilding;  // null: none
    bool new_customer = false;
    std::vector<connected_anchor> connected_anchors;
    std::string service_token;  // secret: never logged nor shown
};

class cloud_client {
  public:
    // The position posts are counted in `figures`, which must outlive the senders (stop_senders).
    cloud_client(cloud_settings settings, health_figures& figures);
    ~cloud_client();
    cloud_client(const cloud_client&) = delete;
    cloud_client& operator=(const cloud_client&) = delete;

    const cloud_settings& settings() const noexcept { return settings_; }
    void registerCallbacks(run_engine_callback run_engine, scan_anchors_callback scan_anchors);

    // The endpoints' answers (see the endpoint table in cloud_routes.cpp).
    nlohmann::ordered_json setup();
    // The forms go to the service as the browser sent them, keys in their order, with only the
    // keys the calls add.
    nlohmann::ordered_json register_customer(const nlohmann::ordered_json& form);
    nlohmann::ordered_json login(const nlohmann::ordered_json& form);
    nlohmann::ordered_json buildings() const;  // an array, or the "Not logged in" failure
    nlohmann::ordered_json set_up_anchors();
    nlohmann::ordered_json upload_building_model(const nlohmann::json& building);
    nlohmann::ordered_json run(const nlohmann::json& building);

    bool logged_in() const;
    std::shared_ptr<const OrvanePositionCreator> position_creator() const;

    // Whether positions are reported (false on a standby server of a site); set before the
    // senders start. Without one, always.
    void set_publish_gate(std::function<bool()> gate) { publish_gate_ = std::move(gate); }

    // Converts a position of the run's frame to latitude and longitude and queues its report,
    // replacing one not taken yet (unless the publish gate is closed). Throws
    // std::runtime_error before the first run.
    geo_position send_position(const std::string& device, double x, double y, double z,
                               const nlohmann::ordered_json& floor_index = 0);
    // send_position when the tag is due (the report interval: 0 with the websocket option, else
    // ORVANE_REPORT_INTERVAL); nothing otherwise. Reading loop only.
    std::optional<geo_position> report_position(const std::string& device, double x, double y,
                                                double z, const nlohmann::ordered_json& floor_index,
                                                std::int64_t now_ms);
    // The latitude and longitude last reported for the tag; 0, 0 before its first report.
    geo_position last_sent_position(const std::string& device) const;

    // Registers the tag as a device of the customer; true when the service accepted it.
    bool register_device(const std::string& device, const geo_position& position);

    report_queue& tasks() noexcept { return tasks_; }
    // True once a position was reported; cleared when a websocket client leaves.
    std::atomic<bool> pos_eng_started{false};

    // Starts the threads that post queued reports as forms to their URLs (once).
    void start_senders(int count = NUM_WORKER_THREADS);
    // Ends the senders (waiting for a post under way); the client posts no more reports.
    void stop_senders();

  private:
    struct run_state {
        std::shared_ptr<const OrvanePositionCreator> creator;
        std::string service_token;
        nlohmann::ordered_json building_id;
    };

    cloud_answer call(const std::string& method, const std::string& path, const std::string& token,
                      const std::string& json_body = {}) const;
    std::optional<std::string> post_login(const nlohmann::ordered_json& body) const;
    std::shared_ptr<OrvaneCustomer> make_customer(const std::string& token,
                                                  bool new_customer) const;
    std::optional<nlohmann::ordered_json> fetch_building_list(const std::string& token) const;
    std::shared_ptr<OrvaneCustomer> customer() const;
    void sender_loop();

    cloud_settings settings_;
    health_figures& figures_;
    mutable thread_safety::mutex mutex_;
    std::shared_ptr<OrvaneCustomer> customer_ GUARDED_BY(mutex_);  // fields changed under mutex_
    std::string admin_token_ GUARDED_BY(mutex_);
    std::shared_ptr<const run_state> run_ GUARDED_BY(mutex_);
    run_engine_callback run_engine_ GUARDED_BY(mutex_);
    scan_anchors_callback scan_anchors_ GUARDED_BY(mutex_);

    report_queue tasks_;
    std::function<bool()> publish_gate_;
    send_throttle throttle_;
    mutable thread_safety::mutex sent_mutex_;
    std::map<std::string, geo_position> last_sent_ GUARDED_BY(sent_mutex_);

    std::atomic<bool> stopping_{false};
    std::vector<std::thread> senders_;
};

}  // namespace app::orvane
