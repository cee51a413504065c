#pragma once
// Requests handed straight to the server's router, without a socket: a connection that records the
// response the handler writes, so a fuzz target runs exactly what a handler runs and can look at
// its answer.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <restinio/all.hpp>

#include "app/http/http_types.hpp"

namespace fuzz_support {

struct captured_response {
    int status = 0;
    std::string headers;  // the status line and header fields as written
    std::string body;     // in-memory body parts; a file body is not read
    bool file_body = false;
};

// Dispatches a request `method` `target` with `body` and the given header fields to `handler` and
// waits (at most `timeout`) for the complete response, which a handler may write from another
// thread. Nothing when the handler did not take the request or no response came in time.
std::optional<captured_response> dispatch(
    const app::request_dispatcher& handler, restinio::http_method_id_t method,
    const std::string& target, std::string body,
    const std::vector<std::pair<std::string, std::string>>& fields = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace fuzz_support
