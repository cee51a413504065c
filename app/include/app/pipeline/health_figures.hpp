#pragma once
// The server-wide side of the health figures ("/api/status", "/metrics"): the counts that the
// reading loop, the position streams and the cloud reporting keep, the position-stream clients
// connected, the start time and the thresholds from "config.json". One per pipeline; the stages
// that count are handed it, the health reports read it. The per-anchor counts live on each Anchor
// record (anchors/anchor_health.hpp).

#include <atomic>
#include <cstdint>

#include <df_report/millis.hpp>

#include "app/anchors/anchor_health.hpp"
#include "app/pipeline/health_settings.hpp"

namespace app {

struct health_figures {
    health::counter reports_total;     // reports received over every link, parsed or not
    health::counter reports_unparsed;  // received lines or datagrams that did not parse
    health::counter solves;            // tag positions solved
    health::counter solve_failures;    // calculation passes that ended in an error
    health::counter tags_forgotten;    // tags dropped from the buffers (lost too long, or too many)
    health::counter stream_messages;   // messages handed to position-stream clients
    // "/ws/angles" message texts that had to leave tags out to stay within their bound, and the
    // tags the newest text left out so (0 when it held every tag that is not lost).
    health::counter angles_messages_cut;
    std::atomic<std::uint64_t> angles_tags_cut{0};
    health::counter cloud_posts;                       // cloud position posts made
    health::counter cloud_failures;                    // cloud position posts that failed
    std::atomic<std::int64_t> stream_client_count{0};  // position-stream clients connected

    // Millisecond wall time of the start: when the figures were made, with the pipeline.
    const std::int64_t started_ms = df_report::now_ms();

    // Copied from "config.json" at start-up (copy_health_settings).
    health_thresholds settings;
};

}  // namespace app
