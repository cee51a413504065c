// Which problems the health figures show now. Reads only the JSON the health endpoints answer, so
// what raises an alert is what a reader of "/api/status" would see.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/alerts/alerts.hpp"

namespace app {
namespace {

using nlohmann::ordered_json;

constexpr std::uint64_t kNearlyFullBytes = 100ull << 20;
constexpr double kNearlyFullShare = 0.05;

std::string text_of(const ordered_json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::int64_t> number_of(const ordered_json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    return static_cast<std::int64_t>(std::llround(found->get<double>()));
}

const ordered_json& list_of(const ordered_json& object, const char* key) {
    static const ordered_json empty = ordered_json::array();
    if (!object.is_object()) return empty;
    const auto found = object.find(key);
    return found != object.end() && found->is_array() ? *found : empty;
}

// When the thing was last heard, from its "..._ms_ago" figure; `now` when it never was.
std::int64_t since_heard(const ordered_json& item, const char* ago_key, std::int64_t now_ms) {
    const auto ago = number_of(item, ago_key);
    return ago ? now_ms - *ago : now_ms;
}

std::string seconds_text(std::int64_t ms) {
    return fmt::format("{:.0f} s", static_cast<double>(ms) / 1000.0);
}

void add_anchor_alerts(const ordered_json& anchor, std::int64_t now_ms, std::vector<alert>& out) {
    const std::string mac = text_of(anchor, "mac");
    if (mac.empty()) return;
    const std::string link = "#anchor=" + mac;
    const std::string state = text_of(anchor, "state");
    const auto ago = number_of(anchor, "last_report_ms_ago");
    if (state == "silent") {
        out.push_back({"anchor_silent", mac,
                       ago ? "no report for " + seconds_text(*ago) : "no report yet", link,
                       since_heard(anchor, "last_report_ms_ago", now_ms)});
    } else if (state == "gone") {
        out.push_back({"anchor_gone", mac, "its serial channel failed", link,
                       since_heard(anchor, "last_report_ms_ago", now_ms)});
    }
    if (text_of(anchor, "alignment") == "check alignment") {
        out.push_back({"anchor_misaligned", mac,
                       "check alignment: its bearings disagree with the tracks", link, now_ms});
    }
}

// A lost tag, or a live one the server hears and cannot place.
std::optional<alert> tag_alert(const ordered_json& tag, std::int64_t now_ms) {
    const std::string id = text_of(tag, "tag");
    if (id.empty()) return std::nullopt;
    const std::string state = text_of(tag, "state");
    const std::string link = "#tag=" + id;
    if (state == "lost") {
        const auto ago = number_of(tag, "last_seen_ms_ago").value_or(0);
        return alert{"tag_lost", id, "not heard for " + seconds_text(ago), link,
                     since_heard(tag, "last_seen_ms_ago", now_ms)};
    }
    if (state == "live" && number_of(tag, "anchors").value_or(0) == 0) {
        const auto heard_by = number_of(tag, "heard_by");
        return alert{"tag_unlocated", id,
                     heard_by ? fmt::format("heard by {} anchor{}, too few to place it", *heard_by,
                                            *heard_by == 1 ? "" : "s")
                              : std::string("heard, but too few anchors to place it"),
                     link, now_ms};
    }
    return std::nullopt;
}

void add_mqtt_alert(const ordered_json& mqtt, std::int64_t now_ms, std::vector<alert>& out) {
    if (!mqtt.is_object()) return;
    const std::string state = text_of(mqtt, "state");
    const std::string error = text_of(mqtt, "last_error");
    const bool down =
        state == "disconnected" || state == "failed" || (state == "connecting" && !error.empty());
    if (!down) return;
    out.push_back({"mqtt_down", "",
                   error.empty() ? "the broker link is " + state
                                 : "the broker link is " + state + ": " + error,
                   "#settings", now_ms});
}

void add_server_alerts(const alert_inputs& inputs, std::vector<alert>& out) {
    const std::int64_t now_ms = inputs.now_ms;
    const ordered_json empty = ordered_json::object();
    const auto server = inputs.status.is_object() ? inputs.status.find("server") : empty.end();
    const ordered_json& figures =
        inputs.status.is_object() && server != inputs.status.end() ? *server : empty;
    if (const auto history = figures.find("history");
        history != figures.end() && history->is_object()) {
        const auto recording = history->find("recording");
        const std::string error = text_of(*history, "last_error");
        const bool off =
            recording != history->end() && recording->is_boolean() && !recording->get<bool>();
        if (off && !error.empty()) {
            out.push_back({"history_off", "", "history is off: " + error, "#history", now_ms});
        } else if (inputs.history_failing) {
            out.push_back({"history_failing", "",
                           error.empty() ? std::string("history rows were lost in the last minute")
                                         : "history rows were lost in the last minute: " + error,
                           "#history", now_ms});
        }
    }
    if (inputs.log_records_dropping) {
        out.push_back({"log_records_dropped", "",
                       "log records were dropped in the last minute (the log writer is behind or "
                       "cannot write)",
                       "/api/status", now_ms});
    }
    if (inputs.disk && disk_nearly_full(*inputs.disk)) {
        out.push_back({"disk_nearly_full", "",
                       fmt::format("{} MiB left of {} MiB in the data folder",
                                   inputs.disk->available >> 20, inputs.disk->capacity >> 20),
                       "/api/status", now_ms});
    }
}

}  // namespace

bool disk_nearly_full(const disk_space& disk) {
    if (disk.capacity == 0) return false;
    return disk.available < kNearlyFullBytes ||
           static_cast<double>(disk.available) <
               kNearlyFullShare * static_cast<double>(disk.capacity);
}

std::vector<alert> current_alerts(const alert_inputs& inputs) {
    std::vector<alert> found;
    for (const auto& anchor : list_of(inputs.status, "anchors")) {
        if (anchor.is_object()) add_anchor_alerts(anchor, inputs.now_ms, found);
    }
    for (const auto& tag : list_of(inputs.status, "tags")) {
        if (!tag.is_object()) continue;
        if (auto item = tag_alert(tag, inputs.now_ms)) found.push_back(std::move(*item));
    }
    add_mqtt_alert(inputs.mqtt, inputs.now_ms, found);
    add_server_alerts(inputs, found);
    return found;
}

bool recent_rise::update(std::uint64_t value, std::int64_t now_ms) {
    if (last_ && value > *last_) {
        rose_ = true;
        rose_ms_ = now_ms;
    }
    last_ = value;
    if (rose_ && now_ms - rose_ms_ > window_ms_) rose_ = false;
    return rose_;
}

}  // namespace app
