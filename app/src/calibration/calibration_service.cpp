#include "app/calibration/calibration_service.hpp"

#include <chrono>
#include <cmath>

#include "app/config_number.hpp"
#include "app/logging.hpp"
#include "app/pipeline/report_debug.hpp"

namespace app::calibration {
namespace {

constexpr double kMinWindowS = 10;
constexpr double kMaxWindowS = 86400;
constexpr auto kExpirePeriod = std::chrono::seconds(1);

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

double window_s_of(const nlohmann::ordered_json& config) {
    const auto found = config.find("calibration_window_s");
    if (found == config.end()) return kDefaultWindowS;
    try {
        const double seconds = real_number(*found, "calibration_window_s");
        if (seconds >= kMinWindowS && seconds <= kMaxWindowS) return seconds;
    } catch (const std::exception&) {
        // Reported below.
    }
    console_logger("config")->warn(
        "\"calibration_window_s\" must be a number of seconds from {} to {}; using {}", kMinWindowS,
        kMaxWindowS, kDefaultWindowS);
    return kDefaultWindowS;
}

calibration_service::calibration_service(result_subscribers& subscribers, forgotten_tags& forgotten,
                                         std::int64_t window_ms, bearing_limits limits)
    : subscribers_(subscribers), forgotten_(forgotten), store_(window_ms, limits) {
    thread_ = std::thread([this] { run(); });
    subscription_ = subscribers_.add([this](const result_update& update) { receive(update); });
    forget_subscription_ = forgotten_.add([this](const forgotten_tag_list& tags) { forget(tags); });
}

calibration_service::~calibration_service() {
    subscribers_.remove(subscription_);
    forgotten_.remove(forget_subscription_);
    solver_.stop();
    {
        thread_safety::mutex_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void calibration_service::receive(const result_update& update) {
    if (update.report == nullptr) return;
    const report_debug& debug = *update.report;
    const df_report::report& report = debug.last_urc_dict;
    // A clamped azimuth says only that the tag was beyond the limit.
    if (report.angle1_is_limit) return;
    item entry{report.instance_id,
               debug.last_anchor,
               {debug.beacon_last_updated_ms, static_cast<float>(report.angle1),
                static_cast<float>(report.angle2)}};
    thread_safety::mutex_lock lock(mutex_);
    if (queue_.size() >= kQueueLimit) {
        ++dropped_;
        return;
    }
    queue_.push_back(std::move(entry));
    ++queued_;
}

void calibration_service::forget(const forgotten_tag_list& tags) {
    if (!tags) return;
    {
        thread_safety::mutex_lock lock(mutex_);
        // Taken whatever the queue holds: at most the reading loop's own bound of tags at once.
        for (const auto& tag : *tags) {
            queue_.push_back({tag, {}, {}});
            ++queued_;
        }
    }
    wake_.notify_one();
}

void calibration_service::run() {
    std::deque<item> taken;
    auto next_expire = std::chrono::steady_clock::now() + kExpirePeriod;
    for (;;) {
        {
            thread_safety::mutex_lock lock(mutex_);
            // Woken by forgets and flushes; bearings are taken in batches, every tenth of a second.
            if (!stopping_) {
                wake_.wait_until(mutex_,
                                 std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
            }
            if (stopping_) return;
            taken.swap(queue_);
        }
        for (const item& entry : taken) {
            if (entry.anchor.empty()) {
                store_.forget(entry.tag);
            } else {
                store_.add(entry.tag, entry.anchor, entry.b);
            }
        }
        if (std::chrono::steady_clock::now() >= next_expire) {
            store_.expire(wall_ms());
            next_expire = std::chrono::steady_clock::now() + kExpirePeriod;
        }
        {
            thread_safety::mutex_lock lock(mutex_);
            stored_ += taken.size();
        }
        taken.clear();
        done_.notify_all();
    }
}

void calibration_service::flush() {
    thread_safety::mutex_lock lock(mutex_);
    const std::uint64_t target = queued_;
    wake_.notify_one();
    while (stored_ < target && !stopping_) done_.wait(mutex_);
}

std::uint64_t calibration_service::queue_dropped() const {
    thread_safety::mutex_lock lock(mutex_);
    return dropped_;
}

void calibration_service::keep_solution(std::vector<anchor_solution> anchors) {
    thread_safety::mutex_lock lock(mutex_);
    solution_ = std::move(anchors);
}

std::vector<anchor_solution> calibration_service::last_solution() const {
    thread_safety::mutex_lock lock(mutex_);
    return solution_;
}

void calibration_service::keep_undo(replaced configs) {
    thread_safety::mutex_lock lock(mutex_);
    undo_ = std::move(configs);
}

calibration_service::replaced calibration_service::take_undo() {
    thread_safety::mutex_lock lock(mutex_);
    return std::exchange(undo_, {});
}

}  // namespace app::calibration
