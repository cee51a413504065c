#include "app/server_stop.hpp"

#include <atomic>

namespace app {
namespace {

// Process-wide on purpose: the interrupt's and the restart's stop is the whole process's, and the
// long link work that checks it (scans, the reload, the link worker's queue) is handed no server
// object to find it in.
std::atomic<bool> stopping{false};

}  // namespace

server_stopping_error::server_stopping_error()
    : http_error(restinio::status_service_unavailable(), SERVER_STOPPING_MESSAGE) {}

bool server_stopping() noexcept {
    return stopping.load();
}

void begin_server_stop() noexcept {
    stopping = true;
}

void cancel_server_stop() noexcept {
    stopping = false;
}

void throw_if_server_stopping() {
    if (stopping) throw server_stopping_error();
}

}  // namespace app
