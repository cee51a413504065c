// Forwarded headers count only from a trusted proxy. The same requests from an untrusted peer
// (127.0.0.1) and from the trusted proxy's address (127.0.0.2): a forwarded host and scheme build
// the browser's origin only for the proxy, a foreign forwarded host is refused only there, the
// read-only mode holds only there, and the log names a forwarded client only there. Malformed
// access settings stop the start with a message that names the setting.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bad_input_support.hpp"

namespace bad_input {
namespace {

constexpr const char* kProxy = "127.0.0.2";

std::string head(const std::string& method, const std::string& path, const std::string& host,
                 const std::vector<std::string>& headers, std::size_t body_size) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& line : headers) text += line + "\r\n";
    if (body_size > 0) {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body_size) +
                "\r\n";
    }
    return text + "\r\n";
}

struct forwarded_case {
    const char* what;
    std::optional<std::string> source;  // nothing: 127.0.0.1
    std::string method;
    std::string path;
    std::string host;
    std::vector<std::string> headers;
    long status;
    std::string message;  // a part of the answer's "message"; empty for a 200
};

TEST(ForwardedHeaders, CountOnlyFromATrustedProxy) {
    mode_settings mode;
    mode.settings = {{"allowed_hosts", {"positions.example"}},
                     {"trusted_proxies", {kProxy}},
                     {"read_only_remote", true}};
    guarded_server guarded(mode);
    auto& server = guarded.server();
    const std::vector<std::string> site_headers = {
        "X-Forwarded-Proto: https", "X-Forwarded-Host: positions.example",
        "Origin: https://positions.example", "X-Forwarded-For: 203.0.113.7"};
    const std::string change = R"({"logging": true})";
    const std::string cross_origin = "Forbidden: cross-origin request";
    const std::string foreign_host = "Forbidden: the Host header does not name this computer";
    const forwarded_case cases[] = {
        {"untrusted: the forwarded origin is not believed", std::nullopt, "POST", "/api/logging",
         "positions.example", site_headers, 403, cross_origin},
        {"untrusted: nor through Forwarded",
         std::nullopt,
         "POST",
         "/api/logging",
         "positions.example",
         {"Forwarded: for=203.0.113.7;proto=https;host=positions.example",
          "Origin: https://positions.example"},
         403,
         cross_origin},
        {"untrusted: a foreign forwarded host is not looked at",
         std::nullopt,
         "GET",
         "/time",
         "127.0.0.1",
         {"X-Forwarded-Host: evil.example"},
         200,
         ""},
        {"proxy: a foreign forwarded host is refused",
         kProxy,
         "GET",
         "/time",
         "127.0.0.1",
         {"X-Forwarded-Host: evil.example"},
         403,
         foreign_host},
        {"proxy: nor through Forwarded",
         kProxy,
         "GET",
         "/time",
         "127.0.0.1",
         {"Forwarded: host=evil.example"},
         403,
         foreign_host},
        {"proxy: the forwarded origin passes, read-only refuses the change", kProxy, "POST",
         "/api/logging", "positions.example", site_headers, 403, "\"read_only_remote\""},
        {"proxy: reads pass", kProxy, "GET", "/api/logging", "positions.example", site_headers, 200,
         ""},
        // Last: it changes the setting, which the proxy's requests could not.
        {"untrusted: read-only does not hold for a direct request",
         std::nullopt,
         "POST",
         "/api/logging",
         "127.0.0.1",
         {"X-Forwarded-For: 203.0.113.7"},
         200,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = c.method == "POST" ? change : "";
        const auto answer = send_raw(
            server.port(), head(c.method, c.path, c.host, c.headers, body.size()),
            body.empty() ? std::vector<std::string>{} : std::vector<std::string>{body}, c.source);
        ASSERT_TRUE(answer.answered) << server.log();
        EXPECT_EQ(answer.status, c.status) << answer.body;
        const auto json = nlohmann::json::parse(answer.body, nullptr, false);
        ASSERT_TRUE(json.is_object()) << answer.body;
        if (!c.message.empty()) {
            EXPECT_NE(json.value("message", "").find(c.message), std::string::npos) << answer.body;
        }
    }
    EXPECT_EQ(server.get("/api/logging").json().value("logging", false), true);
    // The proxy's forwarded client is logged with the proxy; an untrusted peer's claim is not.
    const std::string log = server.log();
    EXPECT_NE(log.find("from 203.0.113.7 via 127.0.0.2"), std::string::npos) << log;
    EXPECT_NE(log.find("/api/logging from 127.0.0.1: Forbidden: cross-origin"), std::string::npos)
        << log;
}

TEST(ForwardedHeaders, MalformedAccessSettingsStopTheStartAndNameTheSetting) {
    struct bad_setting {
        const char* key;
        nlohmann::ordered_json value;
        const char* message;
    };
    const bad_setting cases[] = {
        {"allowed_hosts", {"*.example"}, R"("allowed_hosts" holds '*.example': wildcards)"},
        {"allowed_origins",
         {"positions.example"},
         R"("allowed_origins" holds 'positions.example')"},
        {"trusted_proxies", {"proxy.local"}, R"("trusted_proxies" holds 'proxy.local')"},
        {"read_only_remote", true, R"("read_only_remote" is true but "trusted_proxies" is empty)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto config = e2e::serial_link_config();
        config[c.key] = c.value;
        e2e::server_options options;
        options.config_json = config.dump();
        options.wait_until_serving = false;
        options.environment = {{"AOA_SERIAL_PORTS", "/nonexistent/aoa-no-port-*"}};
        e2e::server_process server(std::move(options));
        const auto status = server.wait_for_exit();
        ASSERT_TRUE(status) << server.log();
        EXPECT_NE(*status, 0);
        EXPECT_NE(server.log().find(c.message), std::string::npos) << server.log();
    }
}

}  // namespace
}  // namespace bad_input
