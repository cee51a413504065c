// The registry is made anew for each scrape from the server's own counters: they are the truth,
// and a fresh registry carries the anchors of the list as it is now, none that left it.
#include "app/health/metrics_text.hpp"

#include <array>
#include <map>
#include <string_view>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "app/health/health_status.hpp"
#include "app/history/history_status.hpp"
#include "app/log_counters.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/tag_health.hpp"

namespace app {
namespace {

constexpr std::array<std::string_view, 3> kAnchorStates = {"online", "silent", "gone"};
constexpr std::array<std::string_view, 3> kTagStates = {"live", "stale", "lost"};

void add_counter(prometheus::Registry& registry, const char* name, const char* help,
                 std::uint64_t value) {
    prometheus::BuildCounter().Name(name).Help(help).Register(registry).Add({}).Increment(
        static_cast<double>(value));
}

void add_gauge(prometheus::Registry& registry, const char* name, const char* help, double value) {
    prometheus::BuildGauge().Name(name).Help(help).Register(registry).Add({}).Set(value);
}

void add_anchor_metrics(prometheus::Registry& registry, const pipeline& source,
                        std::int64_t now_ms) {
    auto& reports = prometheus::BuildCounter()
                        .Name("aoa_anchor_reports_total")
                        .Help("Reports received from the anchor.")
                        .Register(registry);
    auto& unparsed = prometheus::BuildCounter()
                         .Name("aoa_anchor_reports_unparsed_total")
                         .Help("Report lines from the anchor's serial channel that did not parse.")
                         .Register(registry);
    auto& rate = prometheus::BuildGauge()
                     .Name("aoa_anchor_reports_per_second")
                     .Help("Reports per second from the anchor over the last 10 s.")
                     .Register(registry);
    auto& state = prometheus::BuildGauge()
                      .Name("aoa_anchor_state")
                      .Help("1 for the anchor's current state (online, silent, gone), else 0.")
                      .Register(registry);
    for (const auto held = source.anchors.snapshot(); const auto& anchor : *held) {
        const prometheus::Labels labels = {{"mac", anchor->mac}};
        // An anchor listed twice (the same MAC on two channels) counts once, as the first.
        if (reports.Has(labels)) continue;
        reports.Add(labels).Increment(static_cast<double>(anchor->health.reports.get()));
        unparsed.Add(labels).Increment(static_cast<double>(anchor->health.parse_errors.get()));
        rate.Add(labels).Set(anchor->health.rate.per_second(now_ms));
        const std::string_view current = anchor_state(*anchor, source.health.settings, now_ms);
        for (const auto name : kAnchorStates) {
            state.Add({{"mac", anchor->mac}, {"state", std::string(name)}})
                .Set(name == current ? 1 : 0);
        }
    }
}

void add_history_metrics(prometheus::Registry& registry, const history_counters& history) {
    add_gauge(registry, "aoa_history_recording", "1 while the history recorder runs, else 0.",
              history.recording ? 1 : 0);
    add_counter(registry, "aoa_history_rows_written_total",
                "History rows (positions and zone events) committed.", history.written);
    add_counter(registry, "aoa_history_rows_dropped_total",
                "History rows dropped because the recorder's queue was full.", history.dropped);
    add_counter(registry, "aoa_history_rows_failed_total",
                "History rows lost with a batch whose write failed.", history.failed);
    add_counter(registry, "aoa_history_write_errors_total", "Failed history writes and prunes.",
                history.write_errors);
    add_counter(registry, "aoa_history_rows_pruned_total", "History rows removed by the retention.",
                history.pruned);
}

void add_tag_metrics(prometheus::Registry& registry, const pipeline& source, std::int64_t now_ms) {
    const health_thresholds& settings = source.health.settings;
    std::map<std::string_view, double> counts;
    for (const auto name : kTagStates) counts[name] = 0;
    for (const auto held = published_tag_status(source); const auto& tag : *held) {
        if (static_cast<double>(now_ms - tag.last_seen_ms) > settings.tag_forget_s * 1000) {
            continue;
        }
        counts[tag_state(settings, tag.last_seen_ms, now_ms)] += 1;
    }
    auto& tags = prometheus::BuildGauge()
                     .Name("aoa_tags")
                     .Help("Tags kept, by state (live, stale, lost).")
                     .Register(registry);
    for (const auto& [name, count] : counts) tags.Add({{"state", std::string(name)}}).Set(count);
}

}  // namespace

std::string metrics_text(const pipeline& source, const history_counters& history,
                         std::int64_t now_ms) {
    const health_figures& figures = source.health;
    prometheus::Registry registry;
    add_counter(registry, "aoa_reports_total", "Reports received over every link.",
                figures.reports_total.get());
    add_counter(registry, "aoa_reports_dropped_total",
                "UDP datagrams lost before they were read (full receive buffer, oversized).",
                udp_reports_dropped(source));
    add_counter(registry, "aoa_reports_unparsed_total",
                "Received lines and datagrams that did not parse as reports.",
                figures.reports_unparsed.get());
    add_counter(registry, "aoa_solves_total", "Tag positions solved.", figures.solves.get());
    add_counter(registry, "aoa_solve_failures_total", "Calculation passes that failed.",
                figures.solve_failures.get());
    add_counter(registry, "aoa_stream_messages_total",
                "Messages handed to position-stream clients.", figures.stream_messages.get());
    add_gauge(registry, "aoa_stream_clients", "Position-stream clients connected.",
              static_cast<double>(figures.stream_client_count.load(std::memory_order_relaxed)));
    add_counter(registry, "aoa_log_bytes_written_total", "Bytes written to the log files.",
                log_bytes_written(source.dump_log));
    add_counter(registry, "aoa_log_records_dropped_total",
                "Log records dropped (full disk, failed writes).",
                log_records_dropped(source.dump_log));
    add_counter(registry, "aoa_cloud_posts_total", "Position posts to the cloud.",
                figures.cloud_posts.get());
    add_counter(registry, "aoa_cloud_post_failures_total",
                "Position posts to the cloud that failed.", figures.cloud_failures.get());
    add_counter(registry, "aoa_angles_messages_cut_total",
                "\"/ws/angles\" messages that left tags out to stay within their size bound.",
                figures.angles_messages_cut.get());
    add_counter(registry, "aoa_tags_forgotten_total",
                "Tags forgotten (lost too long, or beyond max_tags).",
                figures.tags_forgotten.get());
    add_gauge(registry, "aoa_uptime_seconds", "Seconds since the server started.",
              static_cast<double>(now_ms - figures.started_ms) / 1000.0);
    add_anchor_metrics(registry, source, now_ms);
    add_tag_metrics(registry, source, now_ms);
    add_history_metrics(registry, history);
    return prometheus::TextSerializer().Serialize(registry.Collect());
}

}  // namespace app
