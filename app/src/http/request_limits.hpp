#pragma once
// Early answers for requests beyond the server's limits. RESTinio drops a connection whose request
// breaks a limit (or cannot be parsed) without a word; this checker reads the same bytes first, so
// that the client gets a JSON answer instead: 413 for a body, 414 for a URL, 431 for header fields,
// 400 for bytes that are no HTTP request.

#include <http_parser.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

// The limits, with RESTinio's meaning: sizes in bytes, a field value must stay below its limit.
struct request_limits {
    std::size_t url = 0;
    std::size_t field_name = 0;
    std::size_t field_value = 0;
    std::size_t field_count = 0;
    std::uint64_t body = 0;
};

// Follows the requests of one connection. Use one per connection, fed with every byte read, in
// order.
class request_limit_checker {
  public:
    explicit request_limit_checker(request_limits limits);
    request_limit_checker(const request_limit_checker&) = delete;
    request_limit_checker& operator=(const request_limit_checker&) = delete;

    // The complete HTTP response to send when these bytes break a limit (the connection is then
    // to be closed without reading further requests); nothing while all is well. After an
    // upgrade request the stream is no longer HTTP and is not looked at.
    std::optional<std::string> inspect(const char* data, std::size_t size);

    // What inspect_request found in the bytes it was given.
    struct inspection {
        std::optional<std::string> refusal;  // as inspect's answer
        // Bytes looked at: up to the end of the first request that ends in them, otherwise all.
        std::size_t used = 0;
        bool request_complete = false;  // a request ends at `used`
        // The headers of a request with "Expect: 100-continue" ended, and its body is still to
        // come: the client waits for "100 Continue".
        bool continue_expected = false;
    };

    // Like inspect, but stops at the end of the first request that ends in the bytes; the bytes
    // after `used` are to be given again.
    inspection inspect_request(const char* data, std::size_t size);

  private:
    enum class breach { none, url, field, body, malformed };

    void start_message();
    std::string refusal_for(http_errno error);
    static request_limit_checker& of(http_parser* parser);
    static int on_url(http_parser* parser, const char* at, std::size_t length);
    static int on_header_field(http_parser* parser, const char* at, std::size_t length);
    static int on_header_value(http_parser* parser, const char* at, std::size_t length);
    static int on_headers_complete(http_parser* parser);
    static int on_chunk_header(http_parser* parser);
    static int on_body(http_parser* parser, const char* at, std::size_t length);
    static int on_message_complete(http_parser* parser);

    request_limits limits_;
    http_parser parser_{};
    http_parser_settings settings_{};
    breach breach_ = breach::none;
    bool upgraded_ = false;
    bool refused_ = false;

    // Of the current message.
    std::size_t url_size_ = 0;
    std::size_t field_name_size_ = 0;
    std::size_t field_value_size_ = 0;
    std::size_t field_count_ = 0;
    bool last_was_value_ = true;
    std::uint64_t body_size_ = 0;
    std::string field_name_;   // the current field's name while it may still be "Expect"
    std::string expectation_;  // the value of an "Expect" field (its start)
    bool continue_wanted_ = false;
};

// The answer for a refused request: status line, JSON content type, no-cache headers,
// "Connection: close" and {"success": false, "message": message}.
std::string refusal_response(int status, std::string_view reason, std::string_view message);

}  // namespace app
