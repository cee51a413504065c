#include "app/health/health_status.hpp"

#include <algorithm>
#include <vector>

#include "app/command_line.hpp"
#include "app/history/history_status.hpp"
#include "app/log_counters.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/broker_reports.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/tag_health.hpp"

namespace app {
namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kRateWindowMs = health::rate_window::kSeconds * 1000;

bool older_than(std::int64_t then_ms, std::int64_t now_ms, double seconds) {
    return static_cast<double>(now_ms - then_ms) > seconds * 1000.0;
}

// The links reports come by: "serial", "udp", "serial+udp", each with "+mqtt" while reports come
// through the broker too ("mqtt" alone when they come only that way), or "none".
std::string link_name(const mode_flags& flags, bool broker_link) {
    std::string name;
    if (flags.use_serial) name = "serial";
    if (flags.use_udp) name += name.empty() ? "udp" : "+udp";
    if (broker_link) name += name.empty() ? "mqtt" : "+mqtt";
    return name.empty() ? "none" : name;
}

}  // namespace

ordered_json anchor_status(const Anchor& anchor, bool broker_link,
                           const health_thresholds& settings, std::int64_t now_ms) {
    const std::int64_t last = anchor.health.last_report_ms.load(std::memory_order_relaxed);
    const std::string port = anchor.com();
    return {
        {"mac", anchor.mac},
        {"port", port.empty() ? ordered_json() : ordered_json(port)},
        {"link", anchor.spa() != nullptr ? "serial"
                 : broker_link           ? "mqtt"
                                         : "udp"},
        {"configured", anchor.config() != nullptr},
        {"reports_per_s", anchor.health.rate.per_second(now_ms)},
        {"last_report_ms_ago", last == 0 ? ordered_json() : ordered_json(now_ms - last)},
        {"parse_errors", anchor.health.parse_errors.get()},
        {"state", anchor_state(anchor, settings, now_ms)},
    };
}

std::string_view anchor_state(const Anchor& anchor, const health_thresholds& settings,
                              std::int64_t now_ms) {
    if (anchor.health.channel_failed.load(std::memory_order_relaxed)) return "gone";
    const std::int64_t last = anchor.health.last_report_ms.load(std::memory_order_relaxed);
    if (last == 0 || older_than(last, now_ms, settings.anchor_silent_s)) return "silent";
    return "online";
}

std::string_view tag_state(const health_thresholds& settings, std::int64_t last_seen_ms,
                           std::int64_t now_ms) {
    if (older_than(last_seen_ms, now_ms, settings.tag_lost_s)) return "lost";
    if (older_than(last_seen_ms, now_ms, settings.tag_stale_s)) return "stale";
    return "live";
}

std::uint64_t udp_reports_dropped(const pipeline& state) {
    const auto receiver = state.udp_receiver();
    return receiver ? receiver->dropped() : 0;
}

ordered_json server_status(const pipeline& state, const history_counters& history,
                           std::int64_t now_ms) {
    const health_figures& figures = state.health;
    return {
        {"uptime_s", (now_ms - figures.started_ms) / 1000},
        {"version", server_version()},
        {"mode", state.flags.use_orvane ? "cloud" : "local"},
        {"link", link_name(state.flags, state.broker_reports.is_link_on())},
        {"reports_total", figures.reports_total.get()},
        {"reports_dropped", udp_reports_dropped(state)},
        {"reports_unparsed", figures.reports_unparsed.get()},
        {"log_records_dropped", log_records_dropped(state.dump_log)},
        {"ws_clients", figures.stream_client_count.load(std::memory_order_relaxed)},
        {"tags_forgotten", figures.tags_forgotten.get()},
        {"angles_messages_cut", figures.angles_messages_cut.get()},
        {"angles_tags_cut", figures.angles_tags_cut.load(std::memory_order_relaxed)},
        {"min_anchors", state.coverage.min_anchors.load()},
        {"history", history_figures(history)},
    };
}

ordered_json history_figures(const history_counters& history) {
    return {
        {"recording", history.recording},
        {"rows_written", history.written},
        {"rows_dropped", history.dropped},
        {"rows_failed", history.failed},
        {"write_errors", history.write_errors},
        {"rows_pruned", history.pruned},
        {"last_error",
         history.last_error.empty() ? ordered_json() : ordered_json(history.last_error)},
    };
}

ordered_json health_status(const pipeline& state, const history_counters& history,
                           std::int64_t now_ms) {
    const health_thresholds& settings = state.health.settings;
    auto anchor_list = ordered_json::array();
    for (const auto held = state.anchors.snapshot(); const auto& anchor : *held) {
        anchor_list.push_back(
            anchor_status(*anchor, state.broker_reports.is_link_on(), settings, now_ms));
    }

    // A snapshot from before the reading loop stopped may hold tags past forgetting.
    const auto snapshot = published_tag_status(state);
    std::vector<const tag_status*> shown;
    shown.reserve(snapshot->size());
    for (const auto& tag : *snapshot) {
        if (!older_than(tag.last_seen_ms, now_ms, settings.tag_forget_s)) {
            shown.push_back(&tag);
        }
    }
    std::sort(shown.begin(), shown.end(),
              [](const tag_status* a, const tag_status* b) { return a->tag < b->tag; });
    auto tag_list = ordered_json::array();
    for (const tag_status* tag : shown) {
        // Figures of a snapshot the reading loop no longer renews fade with the tag's silence.
        const std::int64_t silent_ms = now_ms - tag->last_seen_ms;
        tag_list.push_back({
            {"tag", tag->tag},
            {"anchors", silent_ms > kTagRecentAnchorMs ? 0 : tag->anchors},
            {"heard_by", silent_ms > state.coverage.max_age_ms.load() ? 0 : tag->heard_by},
            {"updates_per_s", silent_ms > kRateWindowMs ? 0.0 : tag->updates_per_s},
            // The same figure by a name that says what it counts; "updates_per_s" stays for
            // existing readers.
            {"reports_per_s", silent_ms > kRateWindowMs ? 0.0 : tag->updates_per_s},
            {"last_seen_ms_ago", now_ms - tag->last_seen_ms},
            {"state", tag_state(settings, tag->last_seen_ms, now_ms)},
        });
    }

    return {{"anchors", std::move(anchor_list)},
            {"tags", std::move(tag_list)},
            {"server", server_status(state, history, now_ms)}};
}

}  // namespace app
