#pragma once
// The reading loop: a background thread of the pipeline that, while df_thread_running is set,
// reads every anchor's reports (serial channels in turn, or the UDP receiver), fills the tag
// buffers and runs a calculation pass for each report of a known tag. With "reading_threads" 2
// it reads and parses only, and the per-tag work runs on a second thread (tag_work.hpp).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qelvar_udp/udp_server.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/pipeline/failure_log.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/serial_line_buffer.hpp"
#include "app/pipeline/tag_work.hpp"

namespace app {

// Sets df_thread_running and starts update_angles_thread on a thread of its own, unless the loop
// already runs; a loop that was told to stop and is still finishing its last pass is waited for
// first, so two loops never run side by side. False when the thread could not be started.
// Safe to call while holding uartMutex: a finishing loop gives up its pass instead of waiting for
// the lock.
bool start_reading_loop(pipeline& state);

// start_reading_loop, logged as the UDP link and the cloud run start it ("Starting df thread" at
// debug; "Error: unable to start thread" at debug on failure).
bool startEngine(pipeline& state);

// Clears df_thread_running and waits until the loop has ended. Not from the loop's own thread.
void stop_reading_loop(pipeline& state);

// The passes of one run of the reading loop, with the state that lives as long as the run: the
// partial lines of the serial channels and the time of the next statistics lines. update_angles_
// thread runs passes while df_thread_running is set; tests run them one by one.
class angle_reader {
  public:
    // `abandon`, when given and set, makes a pass stop at its next wait for uartMutex.
    // `failures` prints the passes' failures (folded per anchor and failure). With `work`, the
    // parsed reports of each pass go to its thread (which must outlive the reader), and so does
    // the tag upkeep; without, the pass does both itself.
    explicit angle_reader(pipeline& state, const std::atomic<bool>* abandon = nullptr,
                          failure_log failures = failure_log(), tag_work* work = nullptr);

    // One pass: the tag upkeep (the statistics lines when due, forgetting), then the serial step
    // (use_serial) and the UDP step (use_udp; every datagram waiting, up to a batch, each handled
    // as one report). Failures, a missing UDP receiver included, go to the failure log and the
    // pass goes on. When the pass waited on no channel at all, it waits a few milliseconds, so
    // that it does not spin.
    void pass();

  private:
    // Each returns whether it waited on a channel.
    bool serial_step(const std::vector<anchor_ptr>& anchors);
    bool udp_step(const std::vector<anchor_ptr>& anchors);
    // The report lines that came from the broker since the last pass, handled as UDP reports.
    void broker_step(const std::vector<anchor_ptr>& anchors);
    // Parses one line and buffers it, or puts it in the batch for the per-tag thread. `source`
    // names it in the failure lines of that thread (null: its anchor).
    void take(std::string_view line, Anchor* anchor, const std::vector<anchor_ptr>& anchors,
              const char* source);

    pipeline& state_;
    const std::atomic<bool>* abandon_;
    failure_log failures_;
    tag_work* work_;
    tag_upkeep upkeep_;
    tag_work::batch batch_;
    std::int64_t last_hand_over_ms_ = 0;
    std::uint64_t epoch_ = 0;  // the coordinate epoch when the current pass began
    // Kept per anchor record; an anchor dropped from the list drops its entry.
    std::map<anchor_ptr, serial_line_buffer> partial_lines_;
    // Reused for every UDP read; made for the receiver's buffer size.
    std::optional<qelvar_udp::DatagramBatch> datagrams_;
    std::vector<std::string> broker_lines_;
};

// The loop body: writes the dump-log record "[" (when logging is on), then runs passes until
// df_thread_running is clear (or `abandon` is set).
void update_angles_thread(pipeline& state, const std::atomic<bool>* abandon = nullptr);

}  // namespace app
