#pragma once
// The server's one list of active problems: silent or gone anchors, lost or unlocated tags, a
// misaligned anchor, the broker link down, history off or failing, log records dropped, a disk
// nearly full. Worked out once a second from the health figures by a thread of its own; served as
// GET "/api/alerts", sent on "/ws/events" when one starts and ends, and counted by kind in
// "/metrics" (`aoa_alerts{kind}`), so the console, MQTT and Prometheus users see the same list.
// An alert lives only while its problem does: the board holds the active ones, so alerts of an
// anchor or a tag go with it.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <thread_safety/mutex.hpp>

#include "app/subscriber_list.hpp"

namespace app {

class web_application;

// The kinds, in the order "/metrics" lists them.
inline constexpr std::array<std::string_view, 10> kAlertKinds = {
    "anchor_silent",       "anchor_gone",     "anchor_misaligned", "tag_lost",
    "tag_unlocated",       "mqtt_down",       "history_off",       "history_failing",
    "log_records_dropped", "disk_nearly_full"};

// The most tag alerts GET "/api/alerts" lists: a site with thousands of lost tags gets the first
// of them by id and a count of the rest, not an answer of megabytes. The board keeps them all (as
// many as the tags kept, "max_tags"), so "/metrics" counts them all.
inline constexpr std::size_t kMostTagAlerts = 1000;

struct alert {
    std::string kind;           // one of kAlertKinds
    std::string subject;        // the anchor's MAC text or the tag's id; empty for the server's own
    std::string detail;         // one line for a person: what is wrong
    std::string link;           // where the console shows the thing: "#anchor=MAC", "#tag=ID", ...
    std::int64_t since_ms = 0;  // when the problem began (milliseconds since the epoch)
};

struct disk_space {
    std::uint64_t capacity = 0;   // bytes
    std::uint64_t available = 0;  // bytes an unprivileged writer may still use
};

// Nearly full: less than 5 % or less than 100 MiB left.
bool disk_nearly_full(const disk_space& disk);

struct alert_inputs {
    // The "/api/status" answer, anchors with their "alignment".
    nlohmann::ordered_json status;
    // The broker connection's state (as in "/api/mqtt" "connection"), null without one.
    nlohmann::ordered_json mqtt;
    std::optional<disk_space> disk;     // of the data folder; absent when it cannot be read
    bool log_records_dropping = false;  // dropped log records rose within the last minute
    bool history_failing = false;       // history rows were lost within the last minute
    std::int64_t now_ms = 0;
};

// The problems the inputs show. `since_ms` is when the figures say the problem began (an anchor's
// last report, a tag's last sighting), else `now_ms`.
std::vector<alert> current_alerts(const alert_inputs& inputs);

// Whether a counter rose within a window (for the kinds that are counters since the start).
class recent_rise {
  public:
    explicit recent_rise(std::int64_t window_ms) : window_ms_(window_ms) {}
    bool update(std::uint64_t value, std::int64_t now_ms);

  private:
    std::int64_t window_ms_;
    std::optional<std::uint64_t> last_;
    std::int64_t rose_ms_ = 0;
    bool rose_ = false;
};

// One alert starting or ending, for "/ws/events".
struct alert_change {
    bool started = false;
    alert what;
    std::int64_t time_ms = 0;
};

// The active alerts with since-when. One per server (services.hpp); any thread.
class alert_board {
  public:
    // Makes `found` the active set: an alert already active keeps its since-when; publishes and
    // returns what started and ended.
    std::vector<alert_change> update(std::vector<alert> found, std::int64_t now_ms)
        EXCLUDES(mutex_);
    // Ordered by kind (as kAlertKinds), then subject.
    std::vector<alert> active() const EXCLUDES(mutex_);

    // Called on the monitor's thread with each change; must return at once.
    subscriber_list<alert_change> changes{"alerts", "alert change"};

  private:
    mutable thread_safety::mutex mutex_;
    std::map<std::pair<std::size_t, std::string>, alert> active_ GUARDED_BY(mutex_);
};

// {"kind", "subject" (null for the server's own), "detail", "link", "since_ms"}.
nlohmann::ordered_json alert_json(const alert& item);
// The GET "/api/alerts" answer: {"alerts": [...], "count": all active, "left_out": tag alerts
// beyond kMostTagAlerts not listed}.
nlohmann::ordered_json alerts_answer(const std::vector<alert>& active);
// {"event": "alert_start" or "alert_end", "alert": {...}, "time": ms}.
nlohmann::ordered_json alert_change_json(const alert_change& change);
// `aoa_alerts{kind}` for every kind (0 included), with its HELP and TYPE lines.
std::string alert_metrics_text(const alert_board& board);

// Starts the monitor (kept by `web`) and registers GET "/api/alerts". `mqtt_state` gives the
// broker connection's state, or null while there is none.
void start_alerts(web_application& web, std::function<nlohmann::ordered_json()> mqtt_state);

}  // namespace app
