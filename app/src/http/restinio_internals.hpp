#pragma once
// Every reach into RESTinio's internals (its namespace restinio::impl), in one place: they change
// between releases, and the build accepts only the release they were written against (see
// find_package(restinio) in app/CMakeLists.txt). The HTTP layer needs them for two things:
// - its own socket type (limited_socket), which RESTinio sets up through two hooks found by
//   argument-dependent lookup;
// - the websocket upgrade, which takes the socket over from RESTinio's connection and answers
//   with a header that RESTinio writes but does not offer publicly.
// The fuzz targets' fake connection derives from RESTinio's connection base too.

#include <string>

#include <restinio/all.hpp>
#include <restinio/tls_fwd.hpp>

#include "http/limited_socket.hpp"

namespace app {

// What a request's connection is to RESTinio: a fake one lets a handler run without a socket.
using connection_base = restinio::impl::connection_base_t;

// RESTinio's connection set-up for limited_socket: nothing to prepare (no TLS handshake), and no
// TLS socket for the state listener.
template <typename Connection, typename StartRead, typename Failed>
void prepare_connection_and_start_read(limited_socket&, Connection&, StartRead start_read, Failed) {
    start_read();
}

inline restinio::impl::tls_socket_t* make_tls_socket_pointer_for_state_listener(
    limited_socket&) noexcept {
    return nullptr;
}

// What an upgraded connection of a server with `Traits` takes over: its socket and its place in
// the connection count (m_socket, m_lifetime_monitor).
template <typename Traits>
using connection_upgrade_internals =
    typename restinio::impl::connection_t<Traits>::upgrade_internals_t;

// Takes the socket of the request's connection away from RESTinio, which then forgets the
// connection. Throws restinio::exception_t when another upgrade took it already.
template <typename Traits>
connection_upgrade_internals<Traits> take_upgrade_internals(
    const restinio::request_handle_t& request) {
    auto http_connection = std::move(restinio::impl::access_req_connection(*request));
    if (!http_connection) throw restinio::exception_t{"no connection for upgrade: already moved"};
    auto& source = dynamic_cast<restinio::impl::connection_t<Traits>&>(*http_connection);
    return source.move_upgrade_internals();
}

// The status line and header fields of `header` as RESTinio writes them, without a
// Content-Length field (an upgrade answer has no body).
inline std::string header_text_without_length(const restinio::http_response_header_t& header) {
    return restinio::impl::create_header_string(
        header, restinio::impl::content_length_field_presence_t::skip_content_length);
}

}  // namespace app
