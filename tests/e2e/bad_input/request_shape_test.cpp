// Bad requests whatever the endpoint: methods it does not take, paths that try to leave the
// user-interface folder, bodies over the 32 MiB request limit (declared, sent, or chunked),
// overlong request lines and header fields, too many headers and bytes that are no HTTP request.
// Each table row names the answer the request must get; the limits are answered in JSON before
// the request reaches a handler.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bad_input_support.hpp"

namespace bad_input {
namespace {

constexpr std::size_t kRequestLimit = 32 * 1024 * 1024;
const std::string kTooLarge = "Request body too large: at most 33554432 bytes";
const std::string kMalformed = "Malformed HTTP request*";

bool takes(const std::string& path, const std::string& method) {
    for (const auto& r : server_routes()) {
        if (r.path == path && r.method == method) return true;
    }
    return false;
}

refusal http(std::string what, e2e::http_request request, long status, std::string text) {
    refusal item;
    item.what = std::move(what);
    item.request = std::move(request);
    item.status = status;
    item.text = std::move(text);
    return item;
}

refusal raw(std::string what, std::string head, long status, std::string text,
            std::vector<std::string> body = {}) {
    refusal item;
    item.what = std::move(what);
    item.raw_head = std::move(head);
    item.raw_body = std::move(body);
    item.status = status;
    item.text = std::move(text);
    return item;
}

// A method that no route of the path takes falls through to the static files, which serve only
// GET: 404. A method token that HTTP does not know cannot be parsed: 400.
TEST(BadRequests, MethodsThatNoRouteTakes) {
    guarded_server guarded;
    std::vector<refusal> table;
    std::vector<std::string> paths;
    for (const auto& r : server_routes()) {
        if (std::find(paths.begin(), paths.end(), r.path) == paths.end()) paths.push_back(r.path);
    }
    for (const auto& path : paths) {
        // GET on a state-changing POST route would be harmless but GET routes that change state
        // ("/api/clear", "/api/rescan", "/api/restart") must not be reached: only POST there.
        for (const std::string method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
            if (takes(path, method)) continue;
            table.push_back(
                http(method + " " + path,
                     {method, path, R"({"logging": true})", {"Content-Type: application/json"}},
                     404, "Not found"));
        }
        for (const std::string method : {"FOO", "get", "G\tET", "POSTX"}) {
            table.push_back(raw(method + " " + path, request_head(method, path), 400, kMalformed));
        }
    }
    report_count("methods", expect_refusals(guarded.server(), table));
}

TEST(BadRequests, PathsOutsideTheUserInterfaceFolder) {
    guarded_server guarded;
    const struct {
        const char* path;
        long status;
        const char* message;
    } cases[] = {
        {"/../config.json", 403, "Forbidden path"},
        {"/../../config.json", 403, "Forbidden path"},
        {"/%2e%2e/config.json", 403, "Forbidden path"},
        {"/%2E%2E/config.json", 403, "Forbidden path"},
        {"/.%2e/config.json", 403, "Forbidden path"},
        {"/..%2fconfig.json", 403, "Forbidden path"},
        {"/%2e%2e%2fconfig.json", 403, "Forbidden path"},
        {"/%2e%2e%2f%2e%2e%2fanchor_config.txt", 403, "Forbidden path"},
        {"/public/../../config.json", 403, "Forbidden path"},
        {"/api/../config.json", 403, "Forbidden path"},
        {"/api/..%2f..%2fconfig.json", 403, "Forbidden path"},
        {"/%252e%252e/config.json", 403, "Forbidden path"},
        {"/%252e%252e%252fconfig.json", 403, "Forbidden path"},
        {"/%25252e%25252e/config.json", 403, "Forbidden path"},
        {"/..%5cconfig.json", 403, "Forbidden path"},
        {"/%5c..%5c..%5cconfig.json", 403, "Forbidden path"},
        {"/index.html%00.png", 403, "Forbidden path"},
        {"/%00", 403, "Forbidden path"},
        {"/%2fetc%2fpasswd", 403, "Forbidden path"},
        {"//etc/passwd", 403, "Forbidden path"},
        {"/api/%2e%2e/config.json", 403, "Forbidden path"},
        // The router cannot read these.
        {"/%", 400, "Malformed request path"},
        {"/%zz/config.json", 400, "Malformed request path"},
        {"/%2", 400, "Malformed request path"},
        {"/api/logging%", 400, "Malformed request path"},
        {"/%c0%ae%c0%ae/config.json", 400, "Malformed request path"},
        {"/%ff", 400, "Malformed request path"},
        {"/etc/passwd", 404, "Not found"},
        {"/config.json", 404, "Not found"},
        {"/anchor_config.txt", 404, "Not found"},
        {"/floor_plans/floor_plan_demo_6x6.png", 404, "Not found"},
        {"/public/index.html", 404, "Not found"},
    };
    std::vector<refusal> table;
    for (const auto& c : cases) {
        table.push_back(
            http(std::string("GET ") + c.path, {"GET", c.path, "", {}}, c.status, c.message));
    }
    // Bytes that a client library would not put into a request line.
    table.push_back(
        raw("backslashes", request_head("GET", "/..\\..\\config.json"), 403, "Forbidden path"));
    table.push_back(raw("NUL in the target",
                        request_head("GET", std::string("/index.html\0/../config.json", 27)), 400,
                        kMalformed));
    table.push_back(raw("absolute form with a path escape",
                        request_head("GET", "http://127.0.0.1/../config.json"), 403,
                        "Forbidden path"));
    report_count("paths", expect_refusals(guarded.server(), table));
}

// Past 32 MiB a request is refused as soon as its size is known: at the headers for a declared
// length, at the chunk that passes the limit for a chunked body. State-changing GET routes are
// among them: a refused request reaches no handler.
TEST(BadRequests, BodiesOverTheRequestLimit) {
    guarded_server guarded;
    std::vector<refusal> table;
    for (const auto& r : server_routes()) {
        table.push_back(raw(r.method + " " + r.path + " declaring 40 MiB",
                            request_head(r.method, r.path,
                                         {"Content-Type: application/json",
                                          "Content-Length: " + std::to_string(40 << 20)}),
                            413, kTooLarge));
    }
    const std::string over(kRequestLimit + 1, 'x');
    table.push_back(http("POST /api/logging sending 32 MiB + 1",
                         {"POST", "/api/logging", over, {"Content-Type: application/json"}}, 413,
                         kTooLarge));
    table.push_back(
        http("PUT /api/floorplan sending 32 MiB + 1",
             {"PUT", "/api/floorplan", over, {"Content-Type: multipart/form-data; boundary=x"}},
             413, kTooLarge));
    // Exactly at the limit the request passes, and the JSON limit answers.
    table.push_back(http("POST /api/logging sending 32 MiB",
                         {"POST",
                          "/api/logging",
                          std::string(kRequestLimit, ' '),
                          {"Content-Type: application/json"}},
                         413, "Request body too large: at most 1048576 bytes of JSON"));

    const std::string mib_chunk = "100000\r\n" + std::string(1 << 20, 'x') + "\r\n";
    for (const std::string path : {"/api/anchor", "/api/floorplan", "/api/clear"}) {
        const std::string method = path == "/api/floorplan" ? "PUT"
                                   : path == "/api/clear"   ? "GET"
                                                            : "POST";
        table.push_back(raw(method + " " + path + " chunked past 32 MiB",
                            request_head(method, path, {"Transfer-Encoding: chunked"}), 413,
                            kTooLarge, std::vector<std::string>(33, mib_chunk)));
        table.push_back(raw(method + " " + path + " announcing a huge chunk",
                            request_head(method, path, {"Transfer-Encoding: chunked"}), 413,
                            kTooLarge, {"7fffffffffffffff\r\nxx"}));
    }
    report_count("body limits", expect_refusals(guarded.server(), table));
}

TEST(BadRequests, RequestLinesAndHeadersBeyondTheLimits) {
    guarded_server guarded;
    const std::string long_url = "Request URL too long: at most 8192 bytes";
    const std::string fields = "Request header fields too large or too many*";
    std::vector<std::string> many;
    for (int i = 0; i < 64; ++i) many.push_back("X-Extra-" + std::to_string(i) + ": 1");
    std::vector<std::string> bulky;
    for (int i = 0; i < 50; ++i) {
        bulky.push_back("X-Bulk-" + std::to_string(i) + ": " + std::string(2000, 'b'));
    }

    std::vector<refusal> table;
    for (const std::string path : {"/time", "/api/clear", "/api/logging"}) {
        const std::string method = path == "/api/logging" ? "POST" : "GET";
        const std::string what = method + " " + path + ": ";
        table.push_back(raw(what + "9000-byte URL",
                            request_head(method, path + "?" + std::string(9000, 'q')), 414,
                            long_url));
        table.push_back(raw(what + "1 MiB URL",
                            request_head(method, path + "?" + std::string(1 << 20, 'q')), 414,
                            long_url));
        table.push_back(raw(what + "9000-byte header value",
                            request_head(method, path, {"X-Long: " + std::string(9000, 'v')}), 431,
                            fields));
        table.push_back(raw(what + "300-byte header name",
                            request_head(method, path, {std::string(300, 'N') + ": 1"}), 431,
                            fields));
        table.push_back(raw(what + "65 headers", request_head(method, path, many), 431, fields));
        table.push_back(
            raw(what + "100 KB of headers", request_head(method, path, bulky), 431, fields));
        table.push_back(raw(what + "header without colon",
                            request_head(method, path, {"Bogus header line"}), 400, kMalformed));
        table.push_back(raw(what + "NUL in a header",
                            request_head(method, path, {std::string("X-Nul: a\0b", 10)}), 400,
                            kMalformed));
        table.push_back(raw(what + "Content-Length twice",
                            request_head(method, path, {"Content-Length: 1", "Content-Length: 2"}),
                            400, kMalformed, {"xy"}));
        table.push_back(
            raw(what + "Content-Length and chunked",
                request_head(method, path, {"Content-Length: 5", "Transfer-Encoding: chunked"}),
                400, kMalformed, {"0\r\n\r\n"}));
        table.push_back(raw(what + "Content-Length 2^64",
                            request_head(method, path, {"Content-Length: 18446744073709551616"}),
                            400, kMalformed));
        table.push_back(raw(what + "Content-Length -1",
                            request_head(method, path, {"Content-Length: -1"}), 400, kMalformed));
        table.push_back(raw(what + "Content-Length 1e9",
                            request_head(method, path, {"Content-Length: 1e9"}), 400, kMalformed));
        table.push_back(raw(what + "bad chunk size",
                            request_head(method, path, {"Transfer-Encoding: chunked"}), 400,
                            kMalformed, {"zz\r\nxx\r\n0\r\n\r\n"}));
        // Read as a request without header fields, so without a Host.
        table.push_back(raw(what + "no HTTP version", method + " " + path + "\r\n\r\n", 403,
                            "Forbidden: the Host header does not name this computer"));
    }
    table.push_back(raw("TLS hello",
                        std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400,
                        kMalformed));
    table.push_back(raw("binary noise", std::string(64, '\x7f') + "\r\n\r\n", 400, kMalformed));
    table.push_back(
        raw("1 MiB method", std::string(1 << 20, 'A') + " / HTTP/1.1\r\n\r\n", 400, kMalformed));
    report_count("request lines and headers", expect_refusals(guarded.server(), table));
}

}  // namespace
}  // namespace bad_input
