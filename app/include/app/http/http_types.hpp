#pragma once
// The HTTP layer's types. RESTinio runs on one io thread; every request goes through one
// dispatcher (security checks, websocket routing, the express router, static files).

#include <functional>

#include <restinio/all.hpp>

#include "app/http/express_router.hpp"
#include "app/http/limited_socket.hpp"

namespace app {

using request_handle = restinio::request_handle_t;
using route_params = restinio::router::route_params_t;
using handling_status = restinio::request_handling_status_t;
using request_dispatcher = std::function<handling_status(request_handle)>;

// The socket answers requests beyond the limits itself (RESTinio would drop them silently).
struct server_traits
    : restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                         request_dispatcher, restinio::default_strand_t, limited_socket> {
    static constexpr bool use_connection_count_limiter = true;
};

}  // namespace app
