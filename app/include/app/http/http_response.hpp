#pragma once
// Answers of the HTTP layer. Every response the server sends is made here, so each carries the
// no-cache headers ("Cache-Control: no-store, must-revalidate, max-age=0", "Pragma: no-cache") and
// forbids framing by other sites ("X-Frame-Options: DENY", "Content-Security-Policy:
// frame-ancestors 'none'"). A HEAD request gets the headers of the GET answer without the body.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/http/http_types.hpp"

namespace app {

// Largest JSON request body a handler reads; larger ones get 413.
inline constexpr std::size_t kMaxJsonBodySize = 1024 * 1024;

// A JSON answer of a handler.
struct json_answer {
    restinio::http_status_line_t status = restinio::status_ok();
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
};

// Thrown inside a handler to answer `status` with {"success": false, "message": what()}.
class http_error : public std::runtime_error {
  public:
    http_error(restinio::http_status_line_t status, const std::string& message)
        : std::runtime_error(message), status_(std::move(status)) {}
    const restinio::http_status_line_t& status() const noexcept { return status_; }

  private:
    restinio::http_status_line_t status_;
};

// The request's query parameters (views into its query string); throws http_error (400) when the
// query is not valid URL encoding.
restinio::query_string_params_t query_of(const request_handle& request);

// Sets both no-cache headers, replacing any value already there.
void set_no_cache_headers(restinio::http_header_fields_t& fields);

// The message of the 500 answer that replaces a JSON answer which cannot be written (it holds
// text that is no UTF-8).
inline constexpr std::string_view kUnwritableAnswerMessage =
    "Internal server error: the answer holds text that is not valid UTF-8";

// `answer` as JSON; the 500 answer {"success": false, "message": kUnwritableAnswerMessage} when
// the answer cannot be written as JSON.
handling_status send_json(const request_handle& request, const json_answer& answer);

// `body` as it stands, with `content_type`. A HEAD request gets the headers of the GET answer
// (its Content-Length included), no body.
handling_status send_text(const request_handle& request, restinio::http_status_line_t status,
                          std::string_view content_type, std::string body);

// {"success": false, "message": message} with `status`; under "/v2" (the hub API) the hub's
// Error object {"type": the status's reason in lower case, "code", "message"} instead.
handling_status send_failure(const request_handle& request, restinio::http_status_line_t status,
                             std::string_view message);

// Whether `path` is under "/v2", the hub API.
bool is_hub_path(std::string_view path);

// The file as the body, its content type taken from its extension. With `modified_now` the
// Last-Modified header holds the current time. Throws when the file cannot be opened.
handling_status send_file(const request_handle& request, const std::filesystem::path& file,
                          bool modified_now = false);

// The answer for an error that escaped a handler: an http_error's own status, otherwise 500
// (logged under "routes" with its description).
handling_status send_error(const request_handle& request, std::exception_ptr error);

// The request body as JSON. Throws http_error: 413 above kMaxJsonBodySize, 400 when not JSON.
nlohmann::json parse_json_body(const request_handle& request);
// The same with the keys in the order they came, for bodies that are passed on as they are.
nlohmann::ordered_json parse_ordered_json_body(const request_handle& request);

// Content type by file extension (case-insensitive); application/octet-stream when unknown.
std::string content_type_for(const std::filesystem::path& file);

}  // namespace app
