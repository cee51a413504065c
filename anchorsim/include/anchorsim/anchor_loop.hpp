#pragma once
// The loop each simulated anchor runs on its own thread: send one report per tag while direction
// finding is on, then (serial anchors) take one command line and answer it.

#include <anchorsim/anchor_sim.hpp>
#include <anchorsim/fake_tag.hpp>
#include <anchorsim/report_sink.hpp>

#include <chrono>
#include <functional>

#include <spdlog/logger.h>
#include <qelvar_serial/clock.hpp>

namespace anchorsim {

struct AnchorLoopLinks {
    TagList& tags;
    spdlog::logger& program;
    // Serves the pause after each pass of reports.
    qelvar_serial::Clock& clock;
    std::chrono::milliseconds report_pause;
    // Where network anchors send (the shared UDP socket, or the broker); null for serial anchors,
    // which use their own port.
    ReportSink* udp = nullptr;
    // Asked before each pass; none: run until the failures stop the loop. For tests.
    std::function<bool()> should_stop;
};

// A serial anchor first announces "+STARTUP". A failed report send is logged per tag and does
// not count; any other failure of a pass (a line that cannot be decoded, a reply that cannot be
// written, a port that is gone) counts, and a handled command line resets the count. Returns
// true when the second failure in a row ended the loop, false when should_stop did.
bool run_anchor_loop(AnchorSim& anchor, const AnchorLoopLinks& links);

}  // namespace anchorsim
