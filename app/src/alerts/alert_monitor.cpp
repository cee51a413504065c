// The thread that works out the alerts once a second and GET "/api/alerts". It reads the same
// figures as "/api/status" (counters and published snapshots), so it never waits on the reading
// loop; the disk is asked with one statvfs call.
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include <df_report/millis.hpp>

#include "app/alerts/alerts.hpp"
#include "app/health/health_status.hpp"
#include "app/http/http_response.hpp"
#include "app/http/http_types.hpp"
#include "app/logging.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/tracking/residual_figures.hpp"
#include "app/web_application.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 1s;
constexpr std::int64_t kRiseWindowMs = 60000;

std::optional<disk_space> disk_of(const std::filesystem::path& folder) {
    std::error_code error;
    const auto space = std::filesystem::space(folder, error);
    if (error) return std::nullopt;
    return disk_space{space.capacity, space.available};
}

class alert_monitor {
  public:
    alert_monitor(web_application& web, std::function<nlohmann::ordered_json()> mqtt_state)
        : web_(web),
          mqtt_state_(std::move(mqtt_state)),
          folder_(std::filesystem::path(web.config().config_file_name).parent_path()) {
        thread_ = std::thread([this] { run(); });
    }

    ~alert_monitor() {
        {
            thread_safety::mutex_lock lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    alert_monitor(const alert_monitor&) = delete;
    alert_monitor& operator=(const alert_monitor&) = delete;

  private:
    void run() {
        for (;;) {
            check();
            thread_safety::mutex_lock lock(mutex_);
            const auto until = std::chrono::steady_clock::now() + kTick;
            while (!stopping_ && std::chrono::steady_clock::now() < until) {
                wake_.wait_until(mutex_, until);
            }
            if (stopping_) return;
        }
    }

    void check() {
        try {
            const std::int64_t now_ms = df_report::now_ms();
            auto& pipeline = web_.pipeline();
            const auto history = web_.services().history.counters();
            alert_inputs inputs;
            inputs.status = health_status(pipeline, history, now_ms);
            add_residual_status(inputs.status, *web_.services().tracking.anchors(),
                                pipeline.health.settings.calibration_alert_deg);
            if (mqtt_state_) inputs.mqtt = mqtt_state_();
            inputs.disk = disk_of(folder_);
            const auto dropped = inputs.status["server"]["log_records_dropped"];
            inputs.log_records_dropping =
                log_rise_.update(dropped.is_number() ? dropped.get<std::uint64_t>() : 0, now_ms);
            inputs.history_failing = history_rise_.update(
                history.failed + history.dropped + history.write_errors, now_ms);
            inputs.now_ms = now_ms;
            web_.services().alerts.update(current_alerts(inputs), now_ms);
        } catch (const std::exception& error) {
            console_logger("alerts")->error("Working out the alerts failed: {}", error.what());
        }
    }

    web_application& web_;
    std::function<nlohmann::ordered_json()> mqtt_state_;
    const std::filesystem::path folder_;
    recent_rise log_rise_{kRiseWindowMs};
    recent_rise history_rise_{kRiseWindowMs};
    thread_safety::mutex mutex_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    thread_safety::condition_variable wake_;
    std::thread thread_;
};

}  // namespace

void start_alerts(web_application& web, std::function<nlohmann::ordered_json()> mqtt_state) {
    web.keep(std::make_shared<alert_monitor>(web, std::move(mqtt_state)));
    web.router().http_get("/api/alerts", [&web](request_handle request, route_params) {
        return send_json(request,
                         {restinio::status_ok(), alerts_answer(web.services().alerts.active())});
    });
}

}  // namespace app
