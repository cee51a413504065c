// The active alerts and their changes. An alert is known by its kind and subject; the board keeps
// nothing of an alert once it ended.
#include <algorithm>

#include <fmt/format.h>

#include "app/alerts/alerts.hpp"

namespace app {
namespace {

std::size_t kind_index(std::string_view kind) {
    const auto found = std::find(kAlertKinds.begin(), kAlertKinds.end(), kind);
    return static_cast<std::size_t>(found - kAlertKinds.begin());
}

}  // namespace

std::vector<alert_change> alert_board::update(std::vector<alert> found, std::int64_t now_ms) {
    std::vector<alert_change> changes;
    {
        thread_safety::mutex_lock lock(mutex_);
        std::map<std::pair<std::size_t, std::string>, alert> next;
        for (auto& item : found) {
            auto key = std::make_pair(kind_index(item.kind), item.subject);
            if (const auto old = active_.find(key); old != active_.end()) {
                item.since_ms = std::min(item.since_ms, old->second.since_ms);
            } else if (!next.contains(key)) {
                changes.push_back({true, item, now_ms});
            }
            next.insert_or_assign(std::move(key), std::move(item));
        }
        for (const auto& [key, item] : active_) {
            if (!next.contains(key)) changes.push_back({false, item, now_ms});
        }
        active_ = std::move(next);
    }
    for (const auto& change : changes) this->changes.publish(change);
    return changes;
}

std::vector<alert> alert_board::active() const {
    thread_safety::mutex_lock lock(mutex_);
    std::vector<alert> list;
    list.reserve(active_.size());
    for (const auto& [key, item] : active_) list.push_back(item);
    return list;
}

nlohmann::ordered_json alerts_answer(const std::vector<alert>& active) {
    auto list = nlohmann::ordered_json::array();
    std::size_t tags = 0;
    std::size_t left_out = 0;
    for (const auto& item : active) {
        if (item.kind.starts_with("tag_") && tags++ >= kMostTagAlerts) {
            ++left_out;
            continue;
        }
        list.push_back(alert_json(item));
    }
    return {{"alerts", std::move(list)}, {"count", active.size()}, {"left_out", left_out}};
}

nlohmann::ordered_json alert_json(const alert& item) {
    return {{"kind", item.kind},
            {"subject", item.subject.empty() ? nlohmann::ordered_json()
                                             : nlohmann::ordered_json(item.subject)},
            {"detail", item.detail},
            {"link", item.link},
            {"since_ms", item.since_ms}};
}

nlohmann::ordered_json alert_change_json(const alert_change& change) {
    return {{"event", change.started ? "alert_start" : "alert_end"},
            {"alert", alert_json(change.what)},
            {"time", change.time_ms}};
}

std::string alert_metrics_text(const alert_board& board) {
    std::array<std::size_t, kAlertKinds.size()> counts{};
    for (const auto& item : board.active()) {
        if (const auto index = kind_index(item.kind); index < counts.size()) ++counts[index];
    }
    std::string text =
        "# HELP aoa_alerts Active alerts by kind (see GET /api/alerts)\n"
        "# TYPE aoa_alerts gauge\n";
    for (std::size_t i = 0; i < kAlertKinds.size(); ++i) {
        text += fmt::format("aoa_alerts{{kind=\"{}\"}} {}\n", kAlertKinds[i], counts[i]);
    }
    return text;
}

}  // namespace app
