#pragma once
// The HTTP layer's types. RESTinio runs on one io thread; every request goes through one
// dispatcher (security checks, websocket routing, the express router, static files).

#include <functional>

#include <restinio/all.hpp>

namespace app {

using request_handle = restinio::request_handle_t;
using route_params = restinio::router::route_params_t;
using handling_status = restinio::request_handling_status_t;
using request_dispatcher = std::function<handling_status(request_handle)>;

}  // namespace app
