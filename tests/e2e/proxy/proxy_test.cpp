// The server behind a real nginx configured from the shipped sample: TLS, basic auth, the
// forwarded headers, websockets. A listed host reaches the page, the map, the POST endpoints and
// both position streams; unlisted hosts and origins are refused as they are without the proxy;
// without the login nothing reaches the server; in read-only mode every change through the proxy
// is refused while reads and streams pass, and the same changes still work on 127.0.0.1.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "nginx_process.hpp"
#include "server_process.hpp"
#include "site_client.hpp"

namespace proxy_e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kReadOnlyMessage = "read_only_remote";

std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// nginx on a free port in front of a server that lists the site's host and trusts the proxy.
class proxied_site {
  public:
    explicit proxied_site(bool read_only_remote) {
        // Each needs the other's port before it starts; the server's, picked free, may be taken
        // meanwhile by another test: then both start again on new ports.
        for (int attempt = 0;; ++attempt) {
            const std::uint16_t upstream_port = e2e::free_port();
            nginx_ = std::make_unique<nginx_process>(upstream_port);
            auto config = e2e::serial_link_config();
            config["allowed_hosts"] = {nginx_->site_host()};
            config["trusted_proxies"] = {kProxyAddress};
            config["read_only_remote"] = read_only_remote;
            e2e::server_options options;
            options.config_json = config.dump();
            options.environment = {{"AOA_SERVER_PORT", std::to_string(upstream_port)},
                                   {"AOA_SERIAL_PORTS", "/nonexistent/aoa-no-port-*"}};
            try {
                server_ = std::make_unique<e2e::server_process>(std::move(options));
                return;
            } catch (const std::runtime_error& error) {
                const bool port_taken =
                    std::string(error.what()).find("Unable to serve on") != std::string::npos;
                if (!port_taken || attempt == 4) throw;
            }
        }
    }

    nginx_process& nginx() { return *nginx_; }
    e2e::server_process& server() { return *server_; }

    // A request through the proxy with the login and, unless given, the page's own Origin.
    site_answer send(site_request request) {
        bool has_origin = false;
        for (const auto& line : request.headers) has_origin |= line.rfind("Origin:", 0) == 0;
        if (!has_origin) request.headers.push_back("Origin: " + nginx_->site_origin());
        if (!request.body.empty()) request.headers.push_back("Content-Type: application/json");
        return send_to_site(*nginx_, request);
    }

    std::unique_ptr<tls_websocket> open_stream(const std::string& path,
                                               std::vector<std::string> headers = {}) {
        headers.push_back("Authorization: " + basic_authorization(kUser, kPassword));
        return std::make_unique<tls_websocket>(*nginx_, path, headers);
    }

    bool logging_on() const { return server_->get("/api/logging").json().value("logging", false); }

  private:
    std::unique_ptr<nginx_process> nginx_;
    std::unique_ptr<e2e::server_process> server_;
};

site_request request_of(std::string method, std::string path, std::string body = {},
                        std::vector<std::string> headers = {}) {
    site_request request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.body = std::move(body);
    request.headers = std::move(headers);
    return request;
}

std::string message_of(const site_answer& answer) {
    const auto body = json::parse(answer.body, nullptr, false);
    return body.is_object() ? body.value("message", "") : "";
}

TEST(ThroughTheProxy, AListedHostReachesThePageTheMapThePostsAndBothStreams) {
    proxied_site site(false);
    const auto page = site.send(request_of("GET", "/"));
    EXPECT_EQ(page.status, 200) << page.body << site.server().log();
    EXPECT_NE(page.body.find("<html"), std::string::npos);
    const auto map = site.send(request_of("GET", "/map"));
    EXPECT_EQ(map.status, 200);
    EXPECT_EQ(map.content_type, "image/png");

    const auto logging = site.send(request_of("POST", "/api/logging", R"({"logging": true})"));
    EXPECT_EQ(logging.status, 200) << logging.body;
    EXPECT_TRUE(site.logging_on());
    const auto size = site.send(request_of("POST", "/api/floorplan_size",
                                           R"({"floor_plan_size_x": 6, "floor_plan_size_y": 6})"));
    EXPECT_EQ(size.status, 200) << size.body;
    EXPECT_EQ(json::parse(size.body).value("success", false), true) << size.body;

    for (const char* stream : {"/ws/angles", "/ws/positions"}) {
        const auto socket = site.open_stream(stream, {"Origin: " + site.nginx().site_origin()});
        EXPECT_EQ(socket->status(), 101) << stream << "\n" << socket->head();
    }
    EXPECT_EQ(site.server().log().find("Refused"), std::string::npos) << site.server().log();
}

TEST(ThroughTheProxy, HostsAndOriginsNotListedAreRefusedAsWithoutIt) {
    proxied_site site(false);
    auto other_name = request_of("GET", "/");
    other_name.name = kOtherName;
    const auto other_host = site.send(other_name);
    EXPECT_EQ(other_host.status, 403);
    EXPECT_EQ(message_of(other_host), "Forbidden: the Host header does not name this computer");

    struct OriginCase {
        const char* what;
        std::string origin;
    };
    const std::string port = std::to_string(site.nginx().port());
    const OriginCase origins[] = {
        {"another site", "https://evil.example"},
        {"another listed-looking name", "https://" + std::string(kOtherName) + ":" + port},
        {"the site's name over plain http", "http://" + std::string(kSiteName) + ":" + port},
        {"the site's name on another port", "https://" + std::string(kSiteName) + ":1"},
        {"a sandboxed page", "null"},
    };
    for (const auto& c : origins) {
        SCOPED_TRACE(c.what);
        const auto post = site.send(
            request_of("POST", "/api/logging", R"({"logging": true})", {"Origin: " + c.origin}));
        EXPECT_EQ(post.status, 403) << post.body;
        EXPECT_EQ(message_of(post), "Forbidden: cross-origin request");
        const auto socket = site.open_stream("/ws/angles", {"Origin: " + c.origin});
        EXPECT_EQ(socket->status(), 403) << socket->head();
    }
    EXPECT_FALSE(site.logging_on());
    // The log names the browser's address as the proxy forwarded it, and the proxy.
    EXPECT_NE(site.server().log().find("from 127.0.0.1 via 127.0.0.2"), std::string::npos)
        << site.server().log();
}

TEST(ThroughTheProxy, WithoutTheLoginNothingReachesTheServer) {
    proxied_site site(false);
    struct LoginCase {
        const char* what;
        std::optional<std::string> user;
        std::string password;
    };
    const LoginCase logins[] = {
        {"no login", std::nullopt, ""},
        {"a wrong password", kUser, "guess"},
        {"an unknown user", "intruder", kPassword},
    };
    for (const auto& login : logins) {
        SCOPED_TRACE(login.what);
        for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
                 {"GET", "/"}, {"GET", "/api/clear"}, {"POST", "/api/logging"}}) {
            auto request = request_of(method, path, method == "POST" ? R"({"logging": true})" : "");
            request.user = login.user;
            request.password = login.password;
            EXPECT_EQ(site.send(request).status, 401) << method << " " << path;
        }
    }
    tls_websocket socket(site.nginx(), "/ws/angles", {"Origin: " + site.nginx().site_origin()});
    EXPECT_EQ(socket.status(), 401) << socket.head();

    // nginx answered every one of them itself: none has an upstream address.
    const std::string access = site.nginx().access_log();
    EXPECT_NE(access.find(" 401 upstream=-"), std::string::npos) << access;
    EXPECT_EQ(access.find("upstream=127.0.0.1"), std::string::npos) << access;
    EXPECT_FALSE(site.logging_on());
}

struct route_case {
    std::string method;
    std::string path;
    std::string body;
};

TEST(ReadOnlyRemote, ReadsAndStreamsPassEveryChangeIsRefusedAndWorksOnTheLoopbackAddress) {
    proxied_site site(true);
    auto& server = site.server();
    // Set up on 127.0.0.1: the UDP link, a scan, the simulator's anchors placed.
    const int udp_port = e2e::free_udp_port();
    const auto udp = server.post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump());
    ASSERT_EQ(udp.status, 200) << udp.body;
    ASSERT_TRUE(udp.json().value("success", false)) << udp.body;
    anchorsim_e2e::AnchorsimProcess simulator(
        server.folder() / "anchorsim", {"UDP", std::to_string(udp_port), "--host", "127.0.0.1"});
    const auto scan = server.get("/api/rescan");
    ASSERT_EQ(scan.json()["anchors"].size(), std::size(anchorsim_e2e::kDemoPlanAnchors))
        << scan.body;
    for (const auto& a : anchorsim_e2e::kDemoPlanAnchors) {
        const auto placed = server.post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
        ASSERT_EQ(placed.status, 200) << placed.body;
    }
    const auto config_before = file_text(server.folder() / "config.json");
    const auto anchors_before = file_text(server.folder() / "anchor_config.txt");

    const route_case reads[] = {
        {"GET", "/", ""},
        {"HEAD", "/", ""},
        {"GET", "/map", ""},
        {"GET", "/time", ""},
        {"GET", "/api/logging", ""},
        {"GET", "/api/floorplan_size", ""},
        {"GET", "/api/anchors", ""},
        {"GET", "/api/udp", ""},
    };
    for (const auto& r : reads) {
        const auto answer = site.send(request_of(r.method, r.path, r.body));
        EXPECT_EQ(answer.status, 200) << r.method << " " << r.path << ": " << answer.body;
    }
    for (const char* stream : {"/ws/angles", "/ws/positions"}) {
        const auto socket = site.open_stream(stream, {"Origin: " + site.nginx().site_origin()});
        ASSERT_EQ(socket->status(), 101) << stream << "\n" << socket->head();
        const auto message = socket->read_text(60s);
        ASSERT_TRUE(message) << stream << " sent nothing";
        EXPECT_TRUE(json::parse(*message, nullptr, false).is_array()) << *message;
    }

    const std::string anchor =
        anchorsim_e2e::anchor_request_body(anchorsim_e2e::kDemoPlanAnchors[0]);
    const route_case changes[] = {
        {"POST", "/api/logging", R"({"logging": true})"},
        {"GET", "/api/restart", ""},
        {"HEAD", "/api/restart", ""},
        {"PUT", "/api/floorplan", "{}"},
        {"POST", "/api/floorplan_size", R"({"floor_plan_size_x": 3, "floor_plan_size_y": 3})"},
        {"POST", "/api/ui", R"({"ui": "orvane"})"},
        {"GET", "/api/configure", ""},
        {"GET", "/api/rescan", ""},
        {"POST", "/api/anchor", anchor},
        {"GET", "/api/clear", ""},
        {"GET", "/API/clear", ""},
        {"GET", "/%61pi/clear/", ""},
        {"POST", "/api/udp", R"({"port": "5"})"},
        {"POST", "/api/useuart", "{}"},
        {"GET", "/api/kivotra/setup", ""},
        {"POST", "/api/kivotra/register", "{}"},
        {"POST", "/api/kivotra/login", "{}"},
        {"POST", "/api/kivotra/buildings", "{}"},
        {"POST", "/api/kivotra/anchors", "{}"},
        {"POST", "/api/kivotra/uploadbuildingmodel", "{}"},
        {"POST", "/api/kivotra/run", "{}"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.method + " " + c.path);
        const auto answer = site.send(request_of(c.method, c.path, c.body));
        EXPECT_EQ(answer.status, 403) << answer.body;
        if (c.method != "HEAD") {
            EXPECT_EQ(answer.content_type, "application/json");
            EXPECT_NE(message_of(answer).find(kReadOnlyMessage), std::string::npos) << answer.body;
        }
        EXPECT_EQ(file_text(server.folder() / "config.json"), config_before);
        EXPECT_EQ(file_text(server.folder() / "anchor_config.txt"), anchors_before);
    }
    EXPECT_EQ(server.log().find("Restarting"), std::string::npos);
    EXPECT_EQ(server.get("/api/anchors").json()["anchors"].size(),
              std::size(anchorsim_e2e::kDemoPlanAnchors));
    EXPECT_FALSE(site.logging_on());

    // On 127.0.0.1 the same changes still work.
    const auto logging = server.post_json("/api/logging", R"({"logging": true})");
    EXPECT_EQ(logging.status, 200) << logging.body;
    EXPECT_TRUE(site.logging_on());
    const auto cleared = server.get("/api/clear");
    EXPECT_TRUE(cleared.json().value("success", false)) << cleared.body;
    EXPECT_TRUE(server.get("/api/anchors").json()["anchors"].empty());
}

}  // namespace
}  // namespace proxy_e2e
