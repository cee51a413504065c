#include "app/tracking/tracks_service.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace app {
namespace {

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Millimetres are finer than any position the anchors give.
double rounded(double value) {
    return std::round(value * 1000.0) / 1000.0;
}

}  // namespace

std::string tracks_message(const std::vector<tracking::tag_track>& tracks) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& t : tracks) {
        const auto& s = t.state;
        array.push_back({{"tag", t.tag},
                         {"x", rounded(s.x)},
                         {"y", rounded(s.y)},
                         {"z", rounded(s.z)},
                         {"vx", rounded(s.vx)},
                         {"vy", rounded(s.vy)},
                         {"vz", rounded(s.vz)},
                         {"accuracy", rounded(s.accuracy)},
                         {"time", s.time_ms}});
    }
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

tracks_service::tracks_service(const tracking::tracker_settings& settings,
                               result_subscribers& subscribers, std::chrono::milliseconds period,
                               const track_listeners* listeners)
    : subscribers_(subscribers), settings_(settings), period_(period), listeners_(listeners) {
    thread_ = std::thread([this] { run(); });
    subscription_ = subscribers_.add([this](const result_update& update) { receive(update); });
}

tracks_service::~tracks_service() {
    subscribers_.remove(subscription_);
    {
        thread_safety::mutex_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void tracks_service::receive(const result_update& update) {
    if (update.solved == nullptr || update.solved->empty()) return;
    const std::int64_t now_ms = wall_ms();
    bool wake = false;
    {
        thread_safety::mutex_lock lock(mutex_);
        const std::size_t before = queue_.size();
        for (const auto& record : *update.solved) {
            if (!record) continue;
            if (queue_.size() >= kQueueLimit) {
                ++counts_.dropped;
                continue;
            }
            queue_.push_back({record->beaconId,
                              {record->x, record->y, record->z, record->newest_report_ms},
                              now_ms});
            ++counts_.queued;
        }
        wake = before < kWakeAt && queue_.size() >= kWakeAt;
    }
    if (wake) wake_.notify_one();
}

tracks_service::message tracks_service::newest() const {
    thread_safety::mutex_lock lock(mutex_);
    return newest_;
}

tracks_service::counts tracks_service::current_counts() const {
    thread_safety::mutex_lock lock(mutex_);
    return counts_;
}

void tracks_service::publish(tracking::tracker& tracks, std::int64_t report_now_ms) {
    const auto states = tracks.states(report_now_ms);
    auto text = std::make_shared<const std::string>(tracks_message(states));
    {
        thread_safety::mutex_lock lock(mutex_);
        counts_.tracker = tracks.counts();
        newest_ = {newest_.number + 1, std::move(text)};
    }
    if (listeners_ != nullptr) listeners_->publish(states);
}

void tracks_service::run() {
    tracking::tracker tracks(settings_);
    std::deque<fix> taken;
    // The reports' clock minus the server's, from the newest position: the anchors' clocks need
    // not agree with ours.
    std::int64_t report_offset_ms = 0;
    bool any_fix = false;
    bool fresh = false;  // positions came since the last message
    bool last_had_tracks = false;
    auto next_message = std::chrono::steady_clock::now() + period_;
    for (;;) {
        {
            thread_safety::mutex_lock lock(mutex_);
            while (!stopping_ && queue_.size() < kWakeAt) {
                if (wake_.wait_until(mutex_, next_message) == std::cv_status::timeout) break;
            }
            if (stopping_) return;
            taken.swap(queue_);
        }
        for (const fix& f : taken) {
            tracks.add(f.tag, f.at);
            report_offset_ms = f.at.time_ms - f.received_ms;
            any_fix = true;
        }
        fresh = fresh || !taken.empty();
        taken.clear();
        if (std::chrono::steady_clock::now() < next_message) continue;
        next_message += period_;
        if (std::chrono::steady_clock::now() > next_message) {
            next_message = std::chrono::steady_clock::now() + period_;
        }
        // Coasting tracks change with time alone; without tracks one empty message says so.
        if (!any_fix || (!fresh && !last_had_tracks)) continue;
        publish(tracks, wall_ms() + report_offset_ms);
        fresh = false;
        last_had_tracks = newest().text->size() > 2;
    }
}

}  // namespace app
