// The interrupt handler. It runs on the io thread (asio delivers the signal there), so it may log,
// write files and stop the server, which a raw signal handler could not do safely.
#include <csignal>

#include "app/dump_log.hpp"
#include "app/logging.hpp"
#include "app/routes.hpp"

namespace app {

void install_interrupt_handler(web_application& web) {
    web.on_signals({SIGINT, SIGTERM}, [&web](int signal) { signal_handler(web, signal); });
}

void signal_handler(web_application& web, int signal) {
    console_logger("routes")->info("Signal {}: shutting down", signal);
    append_log("]");
    flush_dump_log();
    web.stop();
}

}  // namespace app
