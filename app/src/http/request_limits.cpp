// The checks mirror RESTinio's parser callbacks (same library, same comparisons), so that a request
// RESTinio would drop is always caught here first, in the same bytes.
#include "http/request_limits.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace app {

request_limit_checker::request_limit_checker(request_limits limits) : limits_(limits) {
    http_parser_settings_init(&settings_);
    settings_.on_url = &on_url;
    settings_.on_header_field = &on_header_field;
    settings_.on_header_value = &on_header_value;
    settings_.on_headers_complete = &on_headers_complete;
    settings_.on_body = &on_body;
    settings_.on_chunk_header = &on_chunk_header;
    settings_.on_message_complete = &on_message_complete;
    start_message();
}

void request_limit_checker::start_message() {
    http_parser_init(&parser_, HTTP_REQUEST);
    parser_.data = this;
    url_size_ = 0;
    field_name_size_ = 0;
    field_value_size_ = 0;
    field_count_ = 0;
    last_was_value_ = true;
    body_size_ = 0;
    field_name_.clear();
    expectation_.clear();
    continue_wanted_ = false;
}

namespace {

constexpr std::string_view kExpectField = "expect";
constexpr std::string_view kContinueExpectation = "100-continue";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

request_limit_checker& request_limit_checker::of(http_parser* parser) {
    return *static_cast<request_limit_checker*>(parser->data);
}

int request_limit_checker::on_url(http_parser* parser, const char*, std::size_t length) {
    auto& self = of(parser);
    self.url_size_ += length;
    if (self.url_size_ > self.limits_.url) {
        self.breach_ = breach::url;
        return -1;
    }
    return 0;
}

int request_limit_checker::on_header_field(http_parser* parser, const char* at,
                                           std::size_t length) {
    auto& self = of(parser);
    if (self.last_was_value_) {
        if (self.field_count_ == self.limits_.field_count) {
            self.breach_ = breach::field;
            return -1;
        }
        self.field_name_size_ = 0;
        self.field_name_.clear();
        self.last_was_value_ = false;
    }
    self.field_name_size_ += length;
    if (self.field_name_size_ <= kExpectField.size()) {
        self.field_name_.append(at, length);
    } else {
        self.field_name_ = "-";  // longer than any name looked for
    }
    if (self.field_name_size_ > self.limits_.field_name) {
        self.breach_ = breach::field;
        return -1;
    }
    return 0;
}

int request_limit_checker::on_header_value(http_parser* parser, const char* at,
                                           std::size_t length) {
    auto& self = of(parser);
    if (equal_ignoring_case(self.field_name_, kExpectField)) {
        if (!self.last_was_value_) self.expectation_.clear();
        // Enough for "100-continue" with some blanks; a longer value is another expectation.
        const std::size_t room = 64 - std::min<std::size_t>(64, self.expectation_.size());
        self.expectation_.append(at, std::min(length, room));
    }
    if (!self.last_was_value_) {
        self.field_value_size_ = length;
        self.last_was_value_ = true;
        ++self.field_count_;
    } else {
        self.field_value_size_ += length;
    }
    if (self.field_value_size_ >= self.limits_.field_value) {
        self.breach_ = breach::field;
        return -1;
    }
    return 0;
}

int request_limit_checker::on_headers_complete(http_parser* parser) {
    auto& self = of(parser);
    // http_parser holds ULLONG_MAX when there is no Content-Length (chunked bodies); those are
    // counted as they arrive. Here 1 would mean "no body", so a refusal is -1.
    if (parser->content_length != ULLONG_MAX && parser->content_length > self.limits_.body) {
        self.breach_ = breach::body;
        return -1;
    }
    const bool body_follows = (parser->flags & F_CHUNKED) != 0 ||
                              (parser->content_length != ULLONG_MAX && parser->content_length > 0);
    self.continue_wanted_ =
        body_follows && equal_ignoring_case(trimmed(self.expectation_), kContinueExpectation);
    return 0;
}

int request_limit_checker::on_chunk_header(http_parser* parser) {
    auto& self = of(parser);
    // A chunk's size is known before its bytes: refuse a chunk that cannot fit at once.
    if (parser->content_length > self.limits_.body - std::min(self.body_size_, self.limits_.body)) {
        self.breach_ = breach::body;
        return -1;
    }
    return 0;
}

int request_limit_checker::on_body(http_parser* parser, const char*, std::size_t length) {
    auto& self = of(parser);
    self.body_size_ += length;
    if (self.body_size_ > self.limits_.body) {
        self.breach_ = breach::body;
        return -1;
    }
    return 0;
}

int request_limit_checker::on_message_complete(http_parser* parser) {
    // Stop here: the next request starts with a fresh parser, as it does in RESTinio.
    http_parser_pause(parser, 1);
    return 0;
}

std::optional<std::string> request_limit_checker::inspect(const char* data, std::size_t size) {
    std::size_t offset = 0;
    while (offset < size) {
        auto found = inspect_request(data + offset, size - offset);
        if (found.refusal) return std::move(found.refusal);
        if (found.used == 0) break;
        offset += found.used;
    }
    return std::nullopt;
}

request_limit_checker::inspection request_limit_checker::inspect_request(const char* data,
                                                                         std::size_t size) {
    inspection result;
    if (upgraded_ || refused_) {
        result.used = size;
        return result;
    }
    while (result.used < size) {
        const std::size_t parsed =
            http_parser_execute(&parser_, &settings_, data + result.used, size - result.used);
        result.used += parsed;
        const auto error = HTTP_PARSER_ERRNO(&parser_);
        if (error == HPE_PAUSED) {
            // http_parser sets the upgrade flag with the headers, but an upgrade request may
            // still carry a body, which is HTTP and must stay within the limits: the stream
            // changes protocol only once the request is complete.
            if (parser_.upgrade != 0) {
                upgraded_ = true;
                result.used = size;
                return result;
            }
            start_message();
            result.request_complete = true;
            return result;
        }
        if (error == HPE_OK) {
            if (parsed == 0) break;
            continue;
        }
        refused_ = true;
        result.refusal = refusal_for(error);
        return result;
    }
    result.continue_expected = std::exchange(continue_wanted_, false);
    return result;
}

std::string request_limit_checker::refusal_for(http_errno error) {
    if (breach_ == breach::none) {
        breach_ = error == HPE_HEADER_OVERFLOW ? breach::field : breach::malformed;
    }
    switch (breach_) {
        case breach::url:
            return refusal_response(
                414, "URI Too Long",
                "Request URL too long: at most " + std::to_string(limits_.url) + " bytes");
        case breach::field:
            return refusal_response(431, "Request Header Fields Too Large",
                                    "Request header fields too large or too many: at most " +
                                        std::to_string(limits_.field_count) + " fields of " +
                                        std::to_string(limits_.field_value) + " bytes");
        case breach::body:
            return refusal_response(
                413, "Payload Too Large",
                "Request body too large: at most " + std::to_string(limits_.body) + " bytes");
        case breach::malformed:
        case breach::none:
            break;
    }
    return refusal_response(
        400, "Bad Request",
        std::string("Malformed HTTP request: ") + http_errno_description(error));
}

std::string refusal_response(int status, std::string_view reason, std::string_view message) {
    const std::string body =
        nlohmann::ordered_json{{"success", false}, {"message", message}}.dump();
    std::string response = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                           "\r\n"
                           "Content-Type: application/json\r\n"
                           "Cache-Control: no-store, must-revalidate, max-age=0\r\n"
                           "Pragma: no-cache\r\n"
                           "Connection: close\r\n"
                           "Content-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
    return response + body;
}

}  // namespace app
