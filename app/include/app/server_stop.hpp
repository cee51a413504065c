#pragma once
// Stopping the server, on an interrupt or before a restart: long link work (scans, the reload)
// gives up within about a second, and every request still waiting for the link worker is answered
// 503 {"success": false, "message": "the server is stopping"} instead of never.

#include "app/http/http_response.hpp"

namespace app {

inline constexpr const char* SERVER_STOPPING_MESSAGE = "the server is stopping";

// The error that abandoned work throws; the link worker answers it with 503.
class server_stopping_error : public http_error {
  public:
    server_stopping_error();
};

bool server_stopping() noexcept;
void begin_server_stop() noexcept;
// For a restart whose exec failed: the server serves on.
void cancel_server_stop() noexcept;

// Throws server_stopping_error once the server is stopping. Long link work calls it between steps.
void throw_if_server_stopping();

}  // namespace app
