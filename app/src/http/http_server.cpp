// The HTTP server set-up: RESTinio on the web application's io context, bound to 127.0.0.1, with
// explicit request limits, and the dispatcher that every request passes: security checks first,
// then websocket routing, then the express router (whose unmatched requests go to static files).
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

#include <asio/post.hpp>

#include "app/http/http_response.hpp"
#include "app/logging.hpp"
#include "app/web_application.hpp"
#include "http/header_values.hpp"
#include "http/http_security.hpp"
#include "http/http_server.hpp"
#include "http/request_peer.hpp"

namespace app {

namespace {

// Whether the express router can read the path: it decodes escapes of unreserved characters and
// throws on a malformed escape or on escaped bytes that are no UTF-8.
bool routable_path(std::string_view path) {
    try {
        (void)restinio::utils::uri_normalization::unreserved_chars::estimate_required_capacity(
            path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// RESTinio stops accepting at its connection cap, so a small cap lets idle or hostile sockets lock
// a browser out. The cap follows the descriptors the process may open instead (the soft limit
// raised to the hard one), keeping some for files, serial ports, the UDP receiver and the
// websockets (which leave RESTinio's count at the upgrade).
std::size_t parallel_connection_limit() {
    constexpr rlim_t kMostConnections = 8192;
    constexpr rlim_t kReservedDescriptors = 128 + kMaxWebsocketClients;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kFallbackParallelConnections;
    const rlim_t wanted = std::min(limit.rlim_max, kMostConnections + kReservedDescriptors);
    if (limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    if (limit.rlim_cur <= kReservedDescriptors + kFallbackParallelConnections) {
        return kFallbackParallelConnections;
    }
    return static_cast<std::size_t>(limit.rlim_cur - kReservedDescriptors);
}

// How long one write to a client may take before the connection is closed: long enough for a
// slow or pausing reader of a large answer (a CSV export over a slow link, a browser tab in the
// background), short enough that a client that never reads frees its connection.
constexpr std::chrono::seconds kResponseWriteTimeLimit{120};

restinio::server_settings_t<server_traits> make_settings(std::uint16_t port,
                                                         request_dispatcher dispatcher) {
    restinio::server_settings_t<server_traits> settings;
    settings.address(SERVER_ADDRESS)
        .port(port)
        .request_handler(std::move(dispatcher))
        .incoming_http_msg_limits(restinio::incoming_http_msg_limits_t{}
                                      .max_url_size(kMaxUrlSize)
                                      .max_field_name_size(kMaxHeaderFieldNameSize)
                                      .max_field_value_size(kMaxHeaderFieldValueSize)
                                      .max_field_count(kMaxHeaderFieldCount)
                                      .max_body_size(kMaxRequestBodySize))
        .max_parallel_connections(parallel_connection_limit())
        .max_pipelined_requests(kMaxPipelinedRequests)
        // Long link-worker jobs (scans, cloud calls) answer late but must still be answered.
        .handle_request_timeout(std::chrono::minutes(2))
        .write_http_response_timelimit(kResponseWriteTimeLimit)
        // A restart executes the program anew; the fresh start must be able to bind the port.
        .acceptor_post_bind_hook([](asio::ip::tcp::acceptor& acceptor) {
            const int fd = acceptor.native_handle();
            ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        });
    return settings;
}

}  // namespace

handling_status web_application::dispatch(request_handle request) {
    try {
        const auto& header = request->header();
        request_facts facts;
        facts.method = header.method().c_str();
        facts.host = single_value(header, restinio::http_field::host);
        facts.origin = single_value(header, restinio::http_field::origin);
        facts.websocket_upgrade = header.has_field(restinio::http_field::upgrade);
        const std::string path(header.path());
        facts.path = path;
        facts.sec_fetch_site = single_value(header, std::string_view("Sec-Fetch-Site"));
        facts.forwarded = trusted_forwarding(request, access_);
        const auto verdict = check_request(facts, port_, access_);
        if (verdict != request_verdict::allowed) {
            console_logger("routes")->warn("Refused {} {} from {}: {}", facts.method, header.path(),
                                           request_sender(request, access_),
                                           refusal_message(verdict));
            return send_failure(request, restinio::status_forbidden(), refusal_message(verdict));
        }
        if (is_websocket_upgrade(header)) {
            const auto* endpoint = websockets_.find(header.path());
            if (!endpoint) return send_failure(request, restinio::status_not_found(), "Not found");
            // The protocol opens a websocket with GET only; another method never reaches the
            // endpoint, which would take it for a client.
            if (header.method() != restinio::http_method_get()) {
                return send_failure(request, restinio::status_method_not_allowed(),
                                    "A websocket is opened with GET");
            }
            return (*endpoint)(request);
        }
        if (!routable_path(header.path())) {
            return send_failure(request, restinio::status_bad_request(), "Malformed request path");
        }
        return (*router_)(request);
    } catch (...) {
        try {
            return send_error(request, std::current_exception());
        } catch (...) {
            // The handler had answered already, or the connection is gone.
            return restinio::request_rejected();
        }
    }
}

int web_application::run() {
    server_ = std::make_unique<http_server>(
        io_, make_settings(
                 port_, [this](request_handle request) { return dispatch(std::move(request)); }));
    int status = 0;
    asio::post(io_, [this, &status] {
        try {
            server_->get().open_sync();
            console_logger("routes")->info("Serving on http://{}:{}", SERVER_ADDRESS, port_);
            if (on_listening_) on_listening_();
        } catch (const std::exception& error) {
            console_logger("routes")->critical("Unable to serve on {}:{}: {}", SERVER_ADDRESS,
                                               port_, error.what());
            status = 1;
            io_.stop();
        }
    });
    io_.run();
    return status;
}

void web_application::stop() {
    asio::post(io_, [this] {
        close_all_websockets(websockets_);
        if (server_) {
            try {
                server_->get().close_sync();
            } catch (const std::exception& error) {
                console_logger("routes")->error("Closing the server: {}", error.what());
            }
        }
        io_.stop();
    });
}

}  // namespace app
