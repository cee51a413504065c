// Direction finding follows the stream clients. The switching talks to the anchors and may wait
// for uartMutex, so it goes to the link worker; the counting stays on the io thread.
#include "app/routes/stream_clients.hpp"

#include <exception>

#include <thread_safety/mutex.hpp>

#include "app/anchors/df_control.hpp"
#include "app/health/health_counters.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/pipeline_state.hpp"
#include "app/pipeline/reading_loop.hpp"

namespace app {
namespace {

void switch_on_direction_finding() {
    if (use_serial) {
        thread_safety::mutex_lock lock(uartMutex);
        enable_df();
    } else if (use_udp) {
        startEngine();
    }
}

void switch_off_direction_finding() {
    if (use_serial) {
        thread_safety::mutex_lock lock(uartMutex);
        disable_df();
    }
    df_thread_running = false;
}

}  // namespace

stream_clients::link_state stream_clients::link_state::now() {
    return {use_serial, use_udp, anchors.generation()};
}

void stream_clients::joined(const char* endpoint) {
    ++count_;
    health::stream_client_count.fetch_add(1, std::memory_order_relaxed);
    switch_on(endpoint);
}

void stream_clients::left(const char* endpoint) {
    if (count_ == 0) return;
    health::stream_client_count.fetch_sub(1, std::memory_order_relaxed);
    if (--count_ > 0) return;
    post_to_link_worker(switch_off_direction_finding, endpoint, "switching direction finding off");
}

void stream_clients::follow_link_changes(const char* endpoint) {
    if (count_ == 0 || link_state::now() == switched_on_for_) return;
    console_logger("routes")->debug("{}: link or anchors changed, switching on again", endpoint);
    switch_on(endpoint);
}

void stream_clients::switch_on(const char* endpoint) {
    switched_on_for_ = link_state::now();
    post_to_link_worker(switch_on_direction_finding, endpoint, "switching direction finding on");
}

void stream_clients::post_to_link_worker(void (*job)(), const char* endpoint, const char* what) {
    web_.worker().post([job, endpoint, what] {
        try {
            job();
        } catch (const std::exception& error) {
            console_logger("routes")->error("{}: {} failed: {}", endpoint, what, error.what());
        }
    });
}

}  // namespace app
