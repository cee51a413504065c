// Direction finding follows the stream clients. The switching talks to the anchors and may wait
// for uartMutex, so it goes to the link worker; the counting stays on the io thread.
#include "app/streams/stream_clients.hpp"

#include <exception>

#include <thread_safety/mutex.hpp>

#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/df_control.hpp"
#include "app/pipeline/reading_loop.hpp"

namespace app {
namespace {

void switch_on_direction_finding(pipeline& state) {
    if (state.flags.use_serial) {
        thread_safety::mutex_lock lock(state.uartMutex);
        enable_df(state);
    } else if (state.flags.use_udp) {
        startEngine(state);
    }
}

void switch_off_direction_finding(pipeline& state) {
    if (state.flags.use_serial) {
        thread_safety::mutex_lock lock(state.uartMutex);
        disable_df(state);
    }
    state.df_thread_running = false;
}

}  // namespace

stream_clients::link_state stream_clients::link_state::now(const pipeline& state) {
    return {state.flags.use_serial, state.flags.use_udp, state.anchors.generation()};
}

void stream_clients::joined(const char* endpoint) {
    web_.pipeline().health.stream_client_count.fetch_add(1, std::memory_order_relaxed);
    held(endpoint);
}

void stream_clients::left(const char* endpoint) {
    if (count_ == 0) return;
    web_.pipeline().health.stream_client_count.fetch_sub(1, std::memory_order_relaxed);
    released(endpoint);
}

void stream_clients::held(const char* endpoint) {
    ++count_;
    switch_on(endpoint);
}

void stream_clients::released(const char* endpoint) {
    if (count_ == 0) return;
    if (--count_ > 0) return;
    post_to_link_worker(switch_off_direction_finding, endpoint, "switching direction finding off");
}

void stream_clients::follow_link_changes(const char* endpoint) {
    if (count_ == 0 || link_state::now(web_.pipeline()) == switched_on_for_) return;
    console_logger("routes")->debug("{}: link or anchors changed, switching on again", endpoint);
    switch_on(endpoint);
}

void stream_clients::switch_on(const char* endpoint) {
    switched_on_for_ = link_state::now(web_.pipeline());
    post_to_link_worker(switch_on_direction_finding, endpoint, "switching direction finding on");
}

void stream_clients::post_to_link_worker(void (*job)(pipeline&), const char* endpoint,
                                         const char* what) {
    web_.worker().post([this, job, endpoint, what] {
        try {
            job(web_.pipeline());
        } catch (const std::exception& error) {
            console_logger("routes")->error("{}: {} failed: {}", endpoint, what, error.what());
        }
    });
}

}  // namespace app
