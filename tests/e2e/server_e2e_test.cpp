// The server program over HTTP: start-up and its failures, the user interface and floor plan,
// the settings endpoints, the headers of every answer, the request checks, interrupt and restart.
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server_process.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::http_request;
using e2e::http_response;
using e2e::server_options;
using e2e::server_process;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Seconds since the epoch of an HTTP date ("Thu, 24 Dec 2026 02:13:18 GMT").
std::optional<double> parse_http_date(const std::string& text) {
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (end == nullptr || *end != '\0') return std::nullopt;
    return static_cast<double>(::timegm(&tm));
}

void expect_no_cache_headers(const http_response& response, const std::string& what) {
    EXPECT_EQ(response.values("Cache-Control"),
              std::vector<std::string>{"no-store, must-revalidate, max-age=0"})
        << what;
    EXPECT_EQ(response.values("Pragma"), std::vector<std::string>{"no-cache"}) << what;
}

nlohmann::json config_file(const server_process& server) {
    return nlohmann::json::parse(read_file(server.folder() / "config.json"));
}

class ServerTest : public testing::Test {
  protected:
    server_process server_;
};

TEST_F(ServerTest, ServesTheUserInterfaceAtTheRoot) {
    const auto page = server_.get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type").value_or(""), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, read_file(fs::path(AOA_SOURCE_DIR) / "public" / "index.html"));
    EXPECT_EQ(server_.get("/index.html").body, page.body);
    EXPECT_NE(server_.log().find("INFO:routes:Sending index.html"), std::string::npos);
}

TEST_F(ServerTest, MapSendsTheFloorPlanModifiedNow) {
    const double before = now_seconds();
    const auto map = server_.get("/map");
    const double after = now_seconds();

    EXPECT_EQ(map.status, 200);
    EXPECT_EQ(map.header("Content-Type").value_or(""), "image/png");
    EXPECT_EQ(map.body,
              read_file(fs::path(AOA_SOURCE_DIR) / "floor_plans" / "floor_plan_demo_6x6.png"));
    const auto modified = parse_http_date(map.header("Last-Modified").value_or(""));
    ASSERT_TRUE(modified) << map.header("Last-Modified").value_or("(none)");
    // The header holds the time of the answer (to the second), not the file's time.
    EXPECT_GE(*modified, before - 1.0);
    EXPECT_LE(*modified, after + 1.0);
}

TEST_F(ServerTest, TimeIsSecondsSinceTheEpoch) {
    const double before = now_seconds();
    const auto time = server_.get("/time").json();
    const double after = now_seconds();
    ASSERT_TRUE(time["time"].is_number_float());
    EXPECT_GE(time["time"].get<double>(), before - 1.0);
    EXPECT_LE(time["time"].get<double>(), after + 1.0);
}

TEST_F(ServerTest, EveryKindOfAnswerCarriesTheNoCacheHeaders) {
    const struct {
        const char* what;
        http_request request;
        long status;
    } cases[] = {
        {"index", {"GET", "/", "", {}}, 200},
        {"static file", {"GET", "/index.html", "", {}}, 200},
        {"floor plan", {"GET", "/map", "", {}}, 200},
        {"json", {"GET", "/api/logging", "", {}}, 200},
        {"link worker json",
         {"POST", "/api/logging", R"({"logging": false})", {"Content-Type: application/json"}},
         200},
        {"unknown path", {"GET", "/no/such/file.js", "", {}}, 404},
        {"unknown method", {"DELETE", "/api/logging", "", {}}, 404},
        {"escape", {"GET", "/../config.json", "", {}}, 403},
        {"foreign host", {"GET", "/time", "", {"Host: evil.example"}}, 403},
        {"foreign origin",
         {"POST", "/api/logging", R"({"logging": true})", {"Origin: http://evil.example"}},
         403},
        {"too large", {"POST", "/api/logging", std::string(2 * 1024 * 1024, ' '), {}}, 413},
        {"not json", {"POST", "/api/logging", "{logging", {}}, 400},
        {"handler error", {"POST", "/api/logging", R"({"other": 1})", {}}, 500},
        {"unknown websocket",
         {"GET",
          "/ws/none",
          "",
          {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="}},
         404},
    };
    for (const auto& c : cases) {
        const auto response = server_.send(c.request);
        EXPECT_EQ(response.status, c.status) << c.what;
        expect_no_cache_headers(response, c.what);
        if (c.status >= 400) {
            EXPECT_EQ(response.header("Content-Type").value_or(""), "application/json") << c.what;
            const auto body = response.json();
            EXPECT_EQ(body["success"], false) << c.what;
            EXPECT_TRUE(body["message"].is_string()) << c.what;
        }
    }
}

TEST_F(ServerTest, PathsThatLeaveTheUserInterfaceFolderAreRefused) {
    ASSERT_TRUE(fs::exists(server_.folder() / "config.json"));
    for (const char* path : {"/../config.json", "/%2e%2e/config.json", "/..%2fconfig.json",
                             "/%2E%2E%2Fconfig.json", "/public/../../config.json"}) {
        const auto response = server_.get(path);
        EXPECT_EQ(response.status, 403) << path;
        EXPECT_EQ(response.body.find("current_floor_plan"), std::string::npos) << path;
    }
}

TEST_F(ServerTest, ForeignHostsAndCrossOriginChangesAreRefused) {
    const std::string port = std::to_string(server_.port());
    const std::string upgrade_key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==";
    const struct {
        const char* what;
        http_request request;
        long status;
    } cases[] = {
        {"loopback host", {"GET", "/time", "", {"Host: localhost:" + port}}, 200},
        {"ipv6 loopback host", {"GET", "/time", "", {"Host: [::1]:" + port}}, 200},
        {"foreign host", {"GET", "/time", "", {"Host: evil.example"}}, 403},
        {"look-alike host", {"GET", "/time", "", {"Host: localhost.evil.example:" + port}}, 403},
        {"look-alike address", {"GET", "/", "", {"Host: 127.0.0.1.evil.example"}}, 403},
        {"no host", {"GET", "/time", "", {"Host:"}}, 403},
        {"own origin",
         {"POST", "/api/logging", R"({"logging": false})", {"Origin: http://127.0.0.1:" + port}},
         200},
        {"foreign origin",
         {"POST", "/api/logging", R"({"logging": true})", {"Origin: http://evil.example"}},
         403},
        {"null origin", {"POST", "/api/logging", R"({"logging": true})", {"Origin: null"}}, 403},
        {"foreign origin on a read", {"GET", "/time", "", {"Origin: http://evil.example"}}, 200},
        {"foreign origin upgrade",
         {"GET",
          "/ws/angles",
          "",
          {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13", upgrade_key,
           "Origin: http://evil.example"}},
         403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server_.send(c.request).status, c.status) << c.what;
    }
    // None of the refused changes reached the configuration.
    EXPECT_EQ(config_file(server_)["logging"], false);
}

TEST_F(ServerTest, OversizedJsonBodyGets413) {
    const auto response =
        server_.post_json("/api/logging", "{\"logging\": true, \"pad\": \"" +
                                              std::string(2 * 1024 * 1024, 'x') + "\"}");
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(response.json()["success"], false);
    EXPECT_EQ(server_.get("/api/logging").json()["logging"], false);
}

TEST_F(ServerTest, LoggingSettingIsAnsweredAndPersisted) {
    EXPECT_EQ(server_.get("/api/logging").json(), nlohmann::json({{"logging", false}}));

    EXPECT_EQ(server_.post_json("/api/logging", R"({"logging": true})").json(),
              nlohmann::json({{"logging", true}}));
    EXPECT_EQ(server_.get("/api/logging").json(), nlohmann::json({{"logging", true}}));
    EXPECT_EQ(config_file(server_)["logging"], true);

    EXPECT_EQ(server_.post_json("/api/logging", R"({"logging": false})").json(),
              nlohmann::json({{"logging", false}}));
    EXPECT_EQ(config_file(server_)["logging"], false);
}

struct InterruptSignal {
    const char* name;
    int number;
};
void PrintTo(const InterruptSignal& signal, std::ostream* out) {
    *out << signal.name;
}

class InterruptTest : public testing::TestWithParam<InterruptSignal> {};

TEST_P(InterruptTest, EndsWithStatusZeroAndClosesTheDumpLog) {
    server_process server;
    ASSERT_EQ(server.post_json("/api/logging", R"({"logging": true})").status, 200);

    server.send_signal(GetParam().number);
    EXPECT_EQ(server.wait_for_exit(), 0) << server.log();
    EXPECT_EQ(read_file(server.folder() / "df_log.json"), "]\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         testing::Values(InterruptSignal{"SIGINT", SIGINT},
                                         InterruptSignal{"SIGTERM", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Interrupt, WithLoggingOffLeavesTheDumpLogEmpty) {
    server_process server;
    server.send_signal(SIGINT);
    EXPECT_EQ(server.wait_for_exit(), 0) << server.log();
    EXPECT_EQ(read_file(server.folder() / "df_log.json"), "");
}

TEST(Restart, ReplacesTheProcessOnTheSamePidAndServesAgain) {
    server_process server;
    const auto starts = [&server] {
        const std::string log = server.log();
        int count = 0;
        for (auto at = log.find("INFO:routes:Serving on"); at != std::string::npos;
             at = log.find("INFO:routes:Serving on", at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_EQ(starts(), 1);

    const auto answer = server.get("/api/restart");
    EXPECT_EQ(answer.json(),
              nlohmann::json({{"success", true}, {"message", "Server is restarting"}}));

    ASSERT_TRUE(e2e::wait_until([&] { return starts() == 2; }, e2e::kStartTimeout)) << server.log();
    EXPECT_TRUE(server.wait_until_serving()) << server.log();
    EXPECT_TRUE(server.running());
    // The fresh start ran the whole start-up again, configuration load included.
    const std::string log = server.log();
    EXPECT_NE(log.find("INFO:config:Configuration loaded from", log.find("INFO:routes:Restarting")),
              std::string::npos);
}

TEST(StartUp, WithoutIndexHtmlExitsWithStatus255) {
    server_options options;
    options.with_index_html = false;
    options.wait_until_serving = false;
    server_process server(options);

    EXPECT_EQ(server.wait_for_exit(), 255);
    EXPECT_NE(server.log().find("CRITICAL:config:Unable to locate / of html directory in '" +
                                (server.folder() / "public").string() + "'"),
              std::string::npos)
        << server.log();
}

TEST(StartUp, FailuresAfterTheConfigurationEndWithAClearMessage) {
    const struct {
        const char* what;
        server_options options;
        const char* message;
    } cases[] = {
        {"bad port",
         {true, std::nullopt, {{"AOA_SERVER_PORT", "50x0"}}, false, std::nullopt},
         "CRITICAL:root:Start-up failed: AOA_SERVER_PORT='50x0' is not a port number"},
        {"missing mode key",
         {true,
          R"({"current_floor_plan": "floor_plans/floor_plan_demo_6x6.png",
              "floor_plan_size_x": 6, "floor_plan_size_y": 6})",
          {},
          false,
          std::nullopt},
         "CRITICAL:root:Start-up failed: config.json lacks the key \"use_pelcor\""},
        {"log cap of zero",
         {true,
          [] {
              auto config = e2e::serial_link_config();
              config["log_max_mib"] = 0;
              return config.dump();
          }(),
          {},
          false,
          std::nullopt},
         "CRITICAL:root:Start-up failed: config.json: \"log_max_mib\" must be a whole number "
         "from 1 to 1048576, not 0"},
    };
    for (const auto& c : cases) {
        server_process server(c.options);
        const auto status = server.wait_for_exit();
        ASSERT_TRUE(status) << c.what;
        EXPECT_NE(*status, 0) << c.what;
        EXPECT_NE(server.log().find(c.message), std::string::npos) << c.what << "\n"
                                                                   << server.log();
    }
}

}  // namespace
