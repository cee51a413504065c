// Direction finding on and off at the anchors, and the reset of the anchor link.
#include "app/pipeline/df_control.hpp"

#include <exception>
#include <iostream>

#include <thread_safety/mutex.hpp>

#include "app/dump_log.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/reading_loop.hpp"

namespace app {
namespace {

// Sends `command` to the anchor's channel; false when the device did not confirm or the channel
// failed. An anchor without a channel (heard over UDP) takes no commands and counts as confirmed.
bool confirmed(Anchor& anchor, const char* command) {
    qelvar_serial::SPA* spa = anchor.spa();
    if (spa == nullptr) return true;
    try {
        return spa->command(command).has_value();
    } catch (const std::exception& error) {
        console_logger("routes")->error("{}: {} failed: {}", anchor.com(), command, error.what());
        return false;
    }
}

}  // namespace

bool enable_df(pipeline& state) {
    for (const auto held = state.anchors.snapshot(); const auto& anchor : *held) {
        if ((state.flags.use_pelcor || state.flags.use_orvane) && !anchor->df_running) {
            if (!confirmed(*anchor, "AT+UDFENABLE=1")) return false;
        }
        anchor->df_running = true;
        std::cout << anchor->com() + ": DF enabled\n" << std::flush;
    }
    const auto log = console_logger("routes");
    log->info("Starting df thread");
    if (!start_reading_loop(state)) {
        log->debug("Error: unable to start thread");
        return false;
    }
    return true;
}

bool disable_df(pipeline& state) {
    for (const auto held = state.anchors.snapshot(); const auto& anchor : *held) {
        if (state.flags.use_pelcor && anchor->df_running) {
            if (!confirmed(*anchor, "AT+UDFENABLE=0")) return false;
        }
        anchor->df_running = false;
    }
    state.dump_log.flush();
    return true;
}

void reset(pipeline& state) {
    // Waits for the loop to end rather than for a fixed while, so no pass still reads a channel
    // that is closed below.
    stop_reading_loop(state);
    {
        thread_safety::mutex_lock lock(state.uartMutex);
        for (const auto held = state.anchors.snapshot(); const auto& anchor : *held) {
            qelvar_serial::SPA* spa = anchor->spa();
            if (spa == nullptr) continue;
            try {
                spa->clear_read_buf();
            } catch (const std::exception&) {
                // A port that is gone has nothing pending.
            }
            try {
                spa->close();
            } catch (const std::exception&) {
                // Nothing left to close.
            }
        }
    }
    state.anchors.clear();
}

}  // namespace app
