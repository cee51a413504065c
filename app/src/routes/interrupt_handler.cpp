// The interrupt handler. It runs on the io thread (asio delivers the signal there), so it may log,
// write files and stop the server, which a raw signal handler could not do safely. The io thread
// keeps running until the link worker has answered what waits for it.
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>

#include "app/dump_log.hpp"
#include "app/logging.hpp"
#include "app/routes/routes.hpp"
#include "app/server_stop.hpp"

namespace app {
namespace {

// A job stuck in a device exchange does not hold the exit up for longer than this.
constexpr std::chrono::seconds kStopGrace{3};

}  // namespace

void install_interrupt_handler(web_application& web) {
    web.on_signals({SIGINT, SIGTERM}, [&web](int signal) { signal_handler(web, signal); });
}

void signal_handler(web_application& web, int signal) {
    console_logger("routes")->info("Signal {}: shutting down", signal);
    begin_server_stop();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto finish = [&web, finished] {
        if (finished->exchange(true)) return;
        web.pipeline().dump_log.append(web.pipeline().flags, "]");
        web.pipeline().dump_log.flush();
        web.stop();
    };
    auto& io = web.io_context();
    // Queued after every job already waiting, which now answers 503; the extra turn of the io
    // thread lets the last answers go out before the server closes.
    web.worker().post([&web, &io, finish] {
        close_link(web.pipeline());
        asio::post(io, [&io, finish] { asio::post(io, finish); });
    });
    auto grace = std::make_shared<asio::steady_timer>(io, kStopGrace);
    grace->async_wait([grace, finish](const std::error_code&) { finish(); });
}

}  // namespace app
