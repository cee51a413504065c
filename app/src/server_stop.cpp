#include "app/server_stop.hpp"

#include <atomic>

namespace app {
namespace {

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
