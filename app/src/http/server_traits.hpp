#pragma once
// The RESTinio traits of the HTTP server: our dispatcher and our socket. The socket answers
// requests beyond the limits itself (RESTinio would drop them silently).

#include <restinio/all.hpp>

#include "app/http/http_types.hpp"
#include "http/restinio_internals.hpp"

namespace app {

struct server_traits
    : restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                         request_dispatcher, restinio::default_strand_t, limited_socket> {
    static constexpr bool use_connection_count_limiter = true;
};

// What an upgraded connection takes over from RESTinio: the socket, and its place in the
// connection count.
using upgrade_internals = connection_upgrade_internals<server_traits>;

}  // namespace app
