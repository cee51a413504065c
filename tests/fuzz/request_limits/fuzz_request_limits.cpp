// Feeds arbitrary bytes to request_limit_checker as one connection's reads: once whole, once a
// byte at a time and once in the chunks the input chooses. Read a byte at a time, the checker
// answers at the first byte that settles the request; any other split must answer too, in the read
// that holds that byte, and never a second time. The answers match, with one exception: a request
// line or field that is over its limit and also malformed further on gets 414 or 431 when the
// limit is seen first, but 400 when the bad byte arrives in the same read (http_parser reports the
// length of a URL or field at its end or at the end of a read). Each answer must be one complete
// HTTP response with a JSON body. A crash or a leak is a finding too.
//
// Input: byte 0 picks the limits (even: the server's; odd: bytes 1-5 as small limits, so that
// short inputs reach every limit; with bit 1 set as well, a body limit near 2^64), byte 6 the
// number n of chunk sizes (0-15) that follow; the rest is the connection's bytes, read in chunks of
// those sizes + 1 in turn (a single chunk when n is 0).

#include <http_parser.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/limited_socket.hpp"
#include "http/request_limits.hpp"

namespace {

constexpr std::size_t kHeaderSize = 7;

void check(bool condition) {
    if (!condition) std::abort();
}

struct fuzz_input {
    app::request_limits limits;
    std::vector<std::size_t> chunk_sizes;
    std::string_view stream;
};

std::optional<fuzz_input> split_input(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderSize) return std::nullopt;
    fuzz_input input;
    if ((data[0] & 1u) == 0) {
        input.limits = app::server_request_limits();
    } else {
        input.limits = {data[1], data[2], data[3], data[4] % 32u, data[5]};
        if ((data[0] & 2u) != 0)
            input.limits.body = std::numeric_limits<std::uint64_t>::max() - data[5];
    }
    const std::size_t count = data[6] % 16u;
    if (size < kHeaderSize + count) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) input.chunk_sizes.push_back(data[kHeaderSize + i] + 1u);
    const std::size_t start = kHeaderSize + count;
    input.stream = {reinterpret_cast<const char*>(data) + start, size - start};
    if (input.chunk_sizes.empty()) input.chunk_sizes.push_back(input.stream.size());
    return input;
}

// The first answer, and the range of stream bytes of the read that produced it.
struct verdict {
    std::optional<std::string> response;
    std::size_t read_begin = 0;
    std::size_t read_end = 0;
};

// Reads the stream in chunks of the given sizes, in turn; checks that no second answer comes.
verdict feed(const app::request_limits& limits, std::string_view stream,
             const std::vector<std::size_t>& chunk_sizes) {
    app::request_limit_checker checker(limits);
    verdict result;
    std::size_t offset = 0;
    for (std::size_t turn = 0; offset < stream.size(); ++turn) {
        const std::size_t wanted = chunk_sizes[turn % chunk_sizes.size()];
        const std::size_t length = std::min(wanted, stream.size() - offset);
        auto response = checker.inspect(stream.data() + offset, length);
        if (response) {
            check(!result.response);
            result = {std::move(response), offset, offset + length};
        }
        offset += length;
    }
    return result;
}

// What http_parser makes of the answer.
struct parsed_response {
    std::string field;
    std::string content_type;
    std::string connection;
    std::string body;
    bool complete = false;
};

int on_response_field(http_parser* parser, const char* at, std::size_t length) {
    auto& parsed = *static_cast<parsed_response*>(parser->data);
    parsed.field.assign(at, length);
    for (auto& c : parsed.field) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return 0;
}

int on_response_value(http_parser* parser, const char* at, std::size_t length) {
    auto& parsed = *static_cast<parsed_response*>(parser->data);
    if (parsed.field == "content-type") parsed.content_type.assign(at, length);
    if (parsed.field == "connection") parsed.connection.assign(at, length);
    return 0;
}

int on_response_body(http_parser* parser, const char* at, std::size_t length) {
    static_cast<parsed_response*>(parser->data)->body.append(at, length);
    return 0;
}

int on_response_complete(http_parser* parser) {
    static_cast<parsed_response*>(parser->data)->complete = true;
    http_parser_pause(parser, 1);
    return 0;
}

void check_response(const std::string& response) {
    http_parser_settings settings;
    http_parser_settings_init(&settings);
    settings.on_header_field = &on_response_field;
    settings.on_header_value = &on_response_value;
    settings.on_body = &on_response_body;
    settings.on_message_complete = &on_response_complete;
    http_parser parser;
    http_parser_init(&parser, HTTP_RESPONSE);
    parsed_response parsed;
    parser.data = &parsed;
    const std::size_t used =
        http_parser_execute(&parser, &settings, response.data(), response.size());
    // One whole message, with its length declared, and nothing after it.
    check(parsed.complete && used == response.size());
    check(HTTP_PARSER_ERRNO(&parser) == HPE_PAUSED);
    check(parser.http_major == 1 && parser.http_minor == 1);
    check((parser.flags & F_CONTENTLENGTH) != 0);
    const unsigned status = parser.status_code;
    check(status == 400 || status == 413 || status == 414 || status == 431);
    check(parsed.content_type == "application/json");
    check(parsed.connection == "close");
    check(nlohmann::json::accept(parsed.body));
    const auto body = nlohmann::ordered_json::parse(parsed.body);
    check(body.is_object() && body.size() == 2);
    check(body.begin().key() == "success" && body["success"] == false);
    check(body.contains("message") && body["message"].is_string());
    check(!body["message"].get_ref<const std::string&>().empty());
}

// The status code of a response that starts "HTTP/1.1 NNN ".
std::string_view status_of(std::string_view response) {
    return response.substr(9, 3);
}

// The answer of a split read against the answer a byte at a time (see the top of this file).
bool same_answer(const std::string& bytewise, const std::string& split) {
    if (split == bytewise) return true;
    const auto first = status_of(bytewise);
    return status_of(split) == "400" && (first == "414" || first == "431");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = split_input(data, size);
    if (!input) return 0;
    const auto whole = feed(input->limits, input->stream, {input->stream.size() + 1});
    const auto bytewise = feed(input->limits, input->stream, {1});
    const auto chunked = feed(input->limits, input->stream, input->chunk_sizes);
    check(whole.response.has_value() == bytewise.response.has_value());
    check(chunked.response.has_value() == bytewise.response.has_value());
    if (!bytewise.response) return 0;
    check_response(*bytewise.response);
    const std::size_t settling_byte = bytewise.read_begin;
    for (const auto* split : {&whole, &chunked}) {
        check(split->read_begin <= settling_byte && settling_byte < split->read_end);
        check_response(*split->response);
        check(same_answer(*bytewise.response, *split->response));
    }
    return 0;
}
