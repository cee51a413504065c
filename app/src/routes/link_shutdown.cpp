// Closing the anchor link when the server stops or restarts. Closing a channel also lifts its
// exclusive hold on the port (TIOCEXCL, flock), which would otherwise outlive an exec for as long
// as the device side stays open, so that the next start could not open its own ports.
#include <chrono>
#include <exception>
#include <future>
#include <memory>

#include "app/logging.hpp"
#include "app/pipeline/df_control.hpp"
#include "app/restart.hpp"
#include "app/routes/routes.hpp"
#include "app/server_stop.hpp"

namespace app {
namespace {

// How long a restart waits for the link worker's current job (a scan gives up within about a
// second once the server is stopping).
constexpr std::chrono::seconds kRestartPatience{10};

}  // namespace

void close_link(pipeline& state) {
    try {
        reset(state);
        if (const auto receiver = state.udp_receiver()) {
            receiver->close();
            state.set_udp_receiver(nullptr);
        }
    } catch (const std::exception& error) {
        console_logger("routes")->error("Closing the anchor link: {}", error.what());
    }
}

void close_link_before_restart(web_application& web) {
    add_restart_preparation([&web] {
        begin_server_stop();
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        web.worker().post([&web, closed] {
            close_link(web.pipeline());
            closed->set_value();
        });
        if (done.wait_for(kRestartPatience) != std::future_status::ready) {
            console_logger("routes")->error(
                "The anchor link is busy: restarting without closing it");
        }
    });
}

}  // namespace app
