#include "app/tracking/tracks_service.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "app/tracking/report_bearing.hpp"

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
                         {"time", s.time_ms},
                         {"report_time", s.report_ms},
                         {"floor", s.floor}});
    }
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

tracks_service::tracks_service(const tracking_config& settings, result_subscribers& subscribers,
                               const track_listeners* listeners, track_figures* figures,
                               std::chrono::milliseconds listener_period, forgotten_tags* forgotten)
    : subscribers_(subscribers),
      settings_(settings),
      listeners_(listeners),
      figures_(figures),
      listener_period_(listener_period),
      forgotten_(forgotten) {
    thread_ = std::thread([this] { run(); });
    subscription_ = subscribers_.add([this](const result_update& update) { receive(update); });
    if (forgotten_ != nullptr) {
        forgotten_subscription_ = forgotten_->add([this](const forgotten_tag_list& tags) {
            if (!tags || tags->empty()) return;
            thread_safety::mutex_lock lock(mutex_);
            if (forgotten_queue_.size() >= kForgottenBatches) forgotten_queue_.pop_front();
            forgotten_queue_.push_back(tags);
        });
    }
}

tracks_service::~tracks_service() {
    subscribers_.remove(subscription_);
    if (forgotten_ != nullptr) forgotten_->remove(forgotten_subscription_);
    {
        thread_safety::mutex_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void tracks_service::receive(const result_update& update) {
    if (update.report == nullptr || update.anchor_pose == nullptr) return;
    const report_debug& debug = *update.report;
    const df_report::report& report = debug.last_urc_dict;
    auto sight = report_bearing(*update.anchor_pose, report.angle1,
                                static_cast<double>(report.angle2), settings_.rounding);
    if (!sight) return;
    queued_bearing b{report.instance_id, {}, 0, std::move(sight->sight), 0, 0, 0, false, {}, 0, {}};
    b.anchor_size = std::min(debug.last_anchor.size(), b.anchor.size());
    std::copy_n(debug.last_anchor.begin(), b.anchor_size, b.anchor.begin());
    b.variance_phi = sight->variance_phi;
    b.variance_theta = sight->variance_theta;
    b.time_ms = debug.beacon_last_updated_ms;
    b.floor = update.anchor_pose->floor;
    // The tag's solved position and floor, where its track starts.
    if (update.solved != nullptr) {
        for (const auto& record : *update.solved) {
            if (record && record->beaconId == report.instance_id) {
                b.has_start = true;
                b.start = {record->x, record->y, record->z};
                b.tag_floor = record->floor;
                break;
            }
        }
    }
    bool wake = false;
    {
        thread_safety::mutex_lock lock(mutex_);
        if (queue_.size() >= kQueueLimit) {
            ++counts_.dropped;
            return;
        }
        queue_.push_back(std::move(b));
        ++counts_.queued;
        wake = queue_.size() == kWakeAt || (idle_ && queue_.size() == 1);
    }
    if (wake) wake_.notify_one();
}

tracks_service::published tracks_service::newest() const {
    thread_safety::mutex_lock lock(mutex_);
    return newest_;
}

tracks_service::counts tracks_service::current_counts() const {
    thread_safety::mutex_lock lock(mutex_);
    return counts_;
}

bool tracks_service::idle() const {
    thread_safety::mutex_lock lock(mutex_);
    return idle_;
}

std::vector<tracking::tag_track> tracks_service::states_at(std::int64_t now_ms) const {
    const auto tracks = newest().tracks;
    std::vector<tracking::tag_track> out;
    if (!tracks) return out;
    out.reserve(tracks->size());
    for (const auto& s : *tracks) {
        if (static_cast<double>(now_ms - s.time_ms) > settings_.tracker.stale_ms) continue;
        out.push_back({s.tag, tracking::state_at(s, now_ms)});
    }
    return out;
}

void tracks_service::run() {
    tracking::tracker tracks(settings_.tracker);
    std::deque<queued_bearing> taken;
    std::deque<forgotten_tag_list> forgotten;
    auto next_listeners = std::chrono::steady_clock::now() + listener_period_;
    bool listeners_had_tracks = false;
    for (;;) {
        {
            thread_safety::mutex_lock lock(mutex_);
            const auto poll_end = std::chrono::steady_clock::now() + kPoll;
            while (!stopping_ && queue_.size() < kWakeAt) {
                if (wake_.wait_until(mutex_, poll_end) == std::cv_status::timeout) break;
            }
            // A whole poll without a bearing: no reports come, so sleep until one does (its
            // arrival wakes the thread) or the listeners are due, not 250 times a second.
            if (queue_.empty()) {
                idle_ = true;
                while (!stopping_ && queue_.empty()) {
                    if (wake_.wait_until(mutex_, next_listeners) == std::cv_status::timeout) break;
                }
                idle_ = false;
            }
            if (stopping_) return;
            taken.swap(queue_);
            forgotten.swap(forgotten_queue_);
        }
        for (const auto& tags : forgotten) {
            for (const auto& tag : *tags) tracks.forget(tag);
        }
        const bool fresh = !taken.empty() || !forgotten.empty();
        forgotten.clear();
        for (const queued_bearing& q : taken) {
            const tracking::bearing b{std::string_view(q.anchor.data(), q.anchor_size),
                                      &q.sight,
                                      q.variance_phi,
                                      q.variance_theta,
                                      q.time_ms,
                                      q.floor,
                                      q.tag_floor};
            tracks.add(q.tag, b, q.has_start ? &q.start : nullptr);
        }
        taken.clear();
        const auto now = std::chrono::steady_clock::now();
        const bool listener_time = now >= next_listeners;
        if (!fresh && !listener_time) continue;
        const std::int64_t now_ms = wall_ms();
        auto snapshots =
            std::make_shared<const std::vector<tracking::track_snapshot>>(tracks.snapshots(now_ms));
        {
            thread_safety::mutex_lock lock(mutex_);
            counts_.tracker = tracks.counts();
            newest_ = {newest_.number + 1, snapshots};
        }
        if (!listener_time) continue;
        next_listeners = std::max(next_listeners + listener_period_, now);
        if (figures_ != nullptr) {
            figures_->set_anchors(
                std::make_shared<const std::vector<tracking::anchor_figures>>(tracks.anchors()));
        }
        if (listeners_ == nullptr) continue;
        // Without tracks one empty call says so.
        if (snapshots->empty() && !listeners_had_tracks) continue;
        std::vector<tracking::tag_track> states;
        states.reserve(snapshots->size());
        for (const auto& s : *snapshots) states.push_back({s.tag, tracking::state_at(s, now_ms)});
        listeners_->publish(states);
        listeners_had_tracks = !states.empty();
    }
}

}  // namespace app
