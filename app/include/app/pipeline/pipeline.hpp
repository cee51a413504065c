#pragma once
// The direction-finding pipeline: one object, made once at start-up (or by a test), that owns the
// anchor list, the serial-port lock, the dump log, the tag buffers and the tag registry, the
// calculation cache, the coordinate buffer with its result subscribers and position feed, the UDP
// report receiver, the health figures and the reading thread. Request handlers, the websocket
// loops and the services are handed a reference to it; nothing of it lives at namespace scope.

#include <atomic>
#include <memory>

#include <df_report/millis.hpp>
#include <qelvar_udp/udp_server.hpp>
#include <thread_safety/mutex.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/dump_log.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/broker_reports.hpp"
#include "app/pipeline/calculation.hpp"
#include "app/pipeline/calculation_cache.hpp"
#include "app/pipeline/coordinate_buffer.hpp"
#include "app/pipeline/forgotten_tags.hpp"
#include "app/pipeline/health_figures.hpp"
#include "app/pipeline/position_feed.hpp"
#include "app/pipeline/reading_thread.hpp"
#include "app/pipeline/result_subscribers.hpp"
#include "app/pipeline/tag_admission.hpp"
#include "app/pipeline/tag_buffers.hpp"
#include "app/pipeline/tag_health.hpp"
#include "app/pipeline/tag_registry.hpp"
#include "app/site/coverage.hpp"

namespace app {

class pipeline {
  public:
    pipeline();
    // Stops the reading loop first: it uses everything else here.
    ~pipeline();
    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;

    // The server's mode: the link, local or cloud positioning, the dump log.
    mode_flags flags;

    // "df_log.json": opened at start-up, fed by the reading loop while `df_logger_on` is set.
    app::dump_log dump_log;

    // The anchors in use.
    anchor_list anchors;

    // The serial-port lock: serialises every use of the anchors' serial channels between the
    // reading loop (one readline at a time) and the handlers' command exchanges.
    thread_safety::mutex uartMutex;

    // "reading_threads": 1 or 2, or 0 for "auto" (see reading_threads_in_use in tag_work.hpp);
    // read when the reading loop starts.
    std::atomic<int> reading_threads{0};

    // Set by the starters, cleared by the websocket's close and by the reset; the reading loop
    // ends when it finds it clear.
    std::atomic<bool> df_thread_running{false};

    // The last result lists of the reading loop's passes.
    coordinate_buffer coordinates;

    // Where each new result list goes besides the coordinate buffer (see result_subscribers.hpp).
    result_subscribers subscribers;

    // The smoothed positions of the coordinate buffer for the consumers that follow positions
    // (see position_feed.hpp); its thread starts with its first listener.
    position_feed positions{coordinates};

    // The records and marks of the reading loop's incremental calculation passes (see
    // calculation_cache.hpp); only the reading loop's report steps use it.
    calculation_cache calculation_state;

    // Every anchor's tag buffers; the reading loop's alone (see tag_buffers.hpp).
    tag_buffers tags;
    // The records each pass solved, reused from report to report (reading loop only).
    solved_records solved_scratch;

    // The tags the reading loop has heard (reading-loop thread only), and the snapshot of their
    // figures it publishes for the request handlers.
    tag_registry heard_tags;
    published_tags tag_status;
    // Where the reading loop says which tags it forgot, for every other per-tag holder.
    forgotten_tags forgotten;
    // Set by a forget pass: the next tag health ticks give free memory back to the system
    // (reading loop only).
    int trims_due = 0;

    // The server-wide counts and thresholds of "/api/status" and "/metrics" (see
    // health_figures.hpp): the reading loop, the position streams and the cloud reporting count
    // here; the per-anchor counts are on the anchor records.
    health_figures health;

    // Which anchors each tag is solved from (see coverage.hpp), from "config.json".
    coverage_settings coverage;
    // The time a report is taken at, which the age of every anchor's angles is measured against:
    // the wall clock; a test puts its own clock here to age angles without waiting.
    std::atomic<std::int64_t (*)()> report_clock{&df_report::now_ms};

    // Which tags' reports the reading loop solves (all, unless the cluster says otherwise).
    tag_admission admission;

    // The report lines that come from the broker, on their way to the reading loop.
    broker_report_inbox broker_reports;

    // The UDP report receiver, or null. Handlers replace or drop it; the reading loop and the UDP
    // scan take a reference for each read, so a receiver closed meanwhile wakes them instead of
    // vanishing.
    std::shared_ptr<qelvar_udp::UDPServer> udp_receiver() const;
    void set_udp_receiver(std::shared_ptr<qelvar_udp::UDPServer> receiver);

    // In cloud mode, the step that completes each record solved in the building model's frame
    // (see calculation.hpp); the cloud reporter installs it at start-up. Null when none is.
    void set_model_record_step(model_record_step step);
    std::shared_ptr<const model_record_step> current_model_record_step() const;

    // The one reading loop (see reading_loop.hpp for its start and stop).
    reading_thread& reader() noexcept { return reader_; }

  private:
    mutable thread_safety::mutex model_step_mutex_;
    std::shared_ptr<const model_record_step> model_step_ GUARDED_BY(model_step_mutex_);
    mutable thread_safety::mutex udp_receiver_mutex_;
    std::shared_ptr<qelvar_udp::UDPServer> udp_receiver_ GUARDED_BY(udp_receiver_mutex_);
    // Declared last: destroyed (and joined) first.
    reading_thread reader_;
};

// The UDP receiver of `state`, made on its "udp_port" and installed when there is none yet; null
// when it cannot be bound.
std::shared_ptr<qelvar_udp::UDPServer> receiver_for_scan(pipeline& state);

// What the rescan (anchors.hpp) needs of `state`'s link; its receiver callback uses `state`.
rescan_links rescan_links_of(pipeline& state);

// The bound of `state`'s network scans ("max_scan_anchors") and the counts they add to.
network_scan_settings network_scan_settings_of(pipeline& state);

// A new receiver on `port` and the "udp_bind_address" of `flags`; null when it cannot be bound
// there (the receiver's console line says why). Does not install it.
std::shared_ptr<qelvar_udp::UDPServer> make_udp_receiver(const mode_flags& flags, int port);

}  // namespace app
