// The HTTP layer in one process: a web application with test routes on a free loopback port.
// Covers what the server's own endpoints cannot show: errors escaping handlers on either thread,
// the link worker leaving the io thread free, and the websocket upgrade.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/http/http_response.hpp"
#include "app/http/link_worker.hpp"
#include "app/http/websocket_routing.hpp"
#include "app/web_application.hpp"
#include "http_client.hpp"
#include "server_process.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;

// A socket speaking raw bytes with the server, for the websocket handshake and frames.
class raw_connection {
  public:
    explicit raw_connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        timeval timeout{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("connect failed");
        }
    }
    ~raw_connection() { ::close(fd_); }

    void write(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `terminator` has arrived (or the connection ends).
    std::string read_until(const std::string& terminator) {
        while (buffer_.find(terminator) == std::string::npos && fill()) {
        }
        const auto end = buffer_.find(terminator);
        const auto size = end == std::string::npos ? buffer_.size() : end + terminator.size();
        std::string taken = buffer_.substr(0, size);
        buffer_.erase(0, size);
        return taken;
    }
    std::string read_bytes(std::size_t count) {
        while (buffer_.size() < count && fill()) {
        }
        std::string taken = buffer_.substr(0, count);
        buffer_.erase(0, taken.size());
        return taken;
    }

    // One whole answer (status line, headers, a Content-Length body); `with_body` false for the
    // answer of a HEAD request. Empty when the connection ended first.
    std::string read_answer(bool with_body = true) {
        std::string head = read_until("\r\n\r\n");
        if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) return {};
        const auto field = head.find("Content-Length: ");
        if (!with_body || field == std::string::npos) return head;
        const auto length = std::stoul(head.substr(field + 16));
        return head + read_bytes(length);
    }
    // Whether the server ended the connection (instead of sending more).
    bool ended() { return buffer_.empty() && !fill(); }

  private:
    bool fill() {
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
    int fd_;
    std::string buffer_;
};

// A masked client frame (payload below 126 bytes); a text frame unless another opcode is given.
std::string text_frame(const std::string& payload, unsigned char opcode = 0x1) {
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    frame.push_back(static_cast<char>(0x80 | payload.size()));
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    }
    return frame;
}

class HttpLayerTest : public testing::Test {
  protected:
    void SetUp() override {
        app_test::write_text(folder_.path() / "index.html", "<html></html>");
        app::appconfig config;
        config.static_folder = folder_.path().string();
        web_.emplace(std::move(config), e2e::free_port(), "test-key");
        add_routes();

        std::promise<void> listening;
        auto listening_future = listening.get_future();
        web_->on_listening([&listening] { listening.set_value(); });
        io_thread_ = std::thread([this] { web_->run(); });
        ASSERT_EQ(listening_future.wait_for(20s), std::future_status::ready);
    }

    void TearDown() override {
        release();
        web_->stop();
        io_thread_.join();
        sockets_.clear();
        web_.reset();
    }

    void add_routes() {
        auto& router = web_->router();
        router.http_get("/fast", [](app::request_handle request, app::route_params) {
            return app::send_json(request, {restinio::status_ok(), {{"fast", true}}});
        });
        router.http_get("/throws",
                        [](app::request_handle, app::route_params) -> app::handling_status {
                            throw std::runtime_error("handler failed");
                        });
        router.http_get("/worker", [this](app::request_handle request, app::route_params) {
            return app::post_to_link_worker(web_->worker(), request, [this] {
                return app::json_answer{restinio::status_ok(),
                                        {{"on_worker", web_->worker().on_worker_thread()}}};
            });
        });
        router.http_get("/worker/throws", [this](app::request_handle request, app::route_params) {
            return app::post_to_link_worker(web_->worker(), request, []() -> app::json_answer {
                throw std::runtime_error("job failed");
            });
        });
        router.http_get("/worker/refuses", [this](app::request_handle request, app::route_params) {
            return app::post_to_link_worker(web_->worker(), request, []() -> app::json_answer {
                throw app::http_error(restinio::status_unprocessable_entity(),
                                      "Need to detect Anchors first");
            });
        });
        // Blocks the link worker until the test releases it.
        router.http_get("/worker/slow", [this](app::request_handle request, app::route_params) {
            return app::post_to_link_worker(web_->worker(), request, [this] {
                const bool released = released_.wait_for(20s) == std::future_status::ready;
                return app::json_answer{restinio::status_ok(), {{"released", released}}};
            });
        });
        // An API route that counts the requests that reach it.
        const auto count = [this](app::request_handle request, app::route_params) {
            ++api_calls_;
            return app::send_json(request, {restinio::status_ok(), {{"success", true}}});
        };
        router.http_get("/api/change", count);
        router.http_post("/api/change", count);
        router.http_get("/echo/:n", [](app::request_handle request, app::route_params params) {
            return app::send_json(request,
                                  {restinio::status_ok(), {{"n", std::string(params["n"])}}});
        });
        router.http_get("/worker/echo/:n",
                        [this](app::request_handle request, app::route_params params) {
                            return app::post_to_link_worker(
                                web_->worker(), request, [n = std::string(params["n"])] {
                                    return app::json_answer{restinio::status_ok(), {{"n", n}}};
                                });
                        });
        router.http_post("/body", [](app::request_handle request, app::route_params) {
            return app::send_json(request, {restinio::status_ok(), {{"body", request->body()}}});
        });
        // Answers that hold text which is no UTF-8, on either thread.
        router.http_get("/unwritable", [](app::request_handle request, app::route_params) {
            return app::send_json(request, {restinio::status_ok(), {{"mac", "02:F1:\xff\xfe"}}});
        });
        router.http_get(
            "/worker/unwritable", [this](app::request_handle request, app::route_params) {
                return app::post_to_link_worker(web_->worker(), request, [] {
                    return app::json_answer{restinio::status_ok(), {{"mac", "02:F1:\xc3"}}};
                });
            });
        router.http_get("/worker/unwritable_response", [this](app::request_handle request,
                                                              app::route_params) {
            return app::post_response_to_link_worker(
                web_->worker(), request, [](const app::request_handle& req) {
                    return app::send_json(req, {restinio::status_ok(), {{"text", "\xed\xa0\x80"}}});
                });
        });
        web_->websockets().add("/ws/echo", [this](const app::request_handle& request) {
            sockets_.push_back(app::upgrade_to_websocket(
                web_->websockets(), request,
                [](app::ws_handle socket, app::ws_message_handle message) {
                    if (message->opcode() == restinio::websocket::basic::opcode_t::text_frame) {
                        socket->send_message(*message);
                    }
                }));
            return restinio::request_accepted();
        });
    }

    std::uint16_t port() const { return web_->port(); }
    void release() {
        std::call_once(released_once_, [this] { release_.set_value(); });
    }

    app_test::temp_folder folder_;
    std::optional<app::web_application> web_;
    std::thread io_thread_;
    std::vector<app::ws_handle> sockets_;  // touched on the io thread, cleared after it ended
    std::atomic<int> api_calls_{0};
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
    std::once_flag released_once_;
};

TEST_F(HttpLayerTest, ErrorsThatEscapeHandlersBecomeJsonAnswers) {
    const struct {
        const char* path;
        long status;
        const char* message;
    } cases[] = {
        {"/throws", 500, "Internal server error"},
        {"/worker/throws", 500, "Internal server error"},
        {"/worker/refuses", 422, "Need to detect Anchors first"},
    };
    for (const auto& c : cases) {
        const auto response = e2e::get(port(), c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.json(), nlohmann::json({{"success", false}, {"message", c.message}}))
            << c.path;
        EXPECT_EQ(response.values("Cache-Control").size(), 1u) << c.path;
    }
    // The server goes on.
    EXPECT_EQ(e2e::get(port(), "/fast").status, 200);
}

TEST_F(HttpLayerTest, LinkWorkerRunsJobsOffTheIoThreadWhichKeepsAnswering) {
    EXPECT_EQ(e2e::get(port(), "/worker").json()["on_worker"], true);

    auto slow = std::async(std::launch::async, [this] { return e2e::get(port(), "/worker/slow"); });
    // While the worker is held, the io thread still serves.
    EXPECT_EQ(e2e::get(port(), "/fast").json()["fast"], true);
    EXPECT_EQ(e2e::get(port(), "/index.html").status, 200);
    release();
    EXPECT_EQ(slow.get().json()["released"], true);
}

TEST_F(HttpLayerTest, WebsocketUpgradeAnswersTheHandshakeAndCarriesMessages) {
    raw_connection connection(port());
    connection.write("GET /ws/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                     "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:" +
                     std::to_string(port()) + "\r\n\r\n");
    const std::string head = connection.read_until("\r\n\r\n");
    EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
    EXPECT_NE(head.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("Cache-Control: no-store, must-revalidate, max-age=0\r\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("Pragma: no-cache\r\n"), std::string::npos) << head;

    connection.write(text_frame("hello"));
    EXPECT_EQ(connection.read_bytes(7), std::string("\x81\x05hello"));
}

// A client's close frame is answered with its own status when an endpoint may send that status,
// with 1002 when not, and with 1007 when its reason is no UTF-8; a text message that is no UTF-8
// gets 1007.
TEST_F(HttpLayerTest, WebsocketRefusesForbiddenCloseStatusesAndTextThatIsNotUtf8) {
    const auto status = [](unsigned code) {
        return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    };
    const struct {
        std::string what;
        std::string frame;   // what the client sends after the handshake
        std::string answer;  // the status in the server's close frame
    } cases[] = {
        {"0", text_frame(status(0), 0x8), status(1002)},
        {"999", text_frame(status(999), 0x8), status(1002)},
        {"1000", text_frame(status(1000), 0x8), status(1000)},
        {"1001", text_frame(status(1001), 0x8), status(1001)},
        {"1003", text_frame(status(1003), 0x8), status(1003)},
        {"1004", text_frame(status(1004), 0x8), status(1002)},
        {"1005", text_frame(status(1005), 0x8), status(1002)},
        {"1006", text_frame(status(1006), 0x8), status(1002)},
        {"1007", text_frame(status(1007), 0x8), status(1007)},
        {"1011", text_frame(status(1011), 0x8), status(1011)},
        {"1012", text_frame(status(1012), 0x8), status(1002)},
        {"1015", text_frame(status(1015), 0x8), status(1002)},
        {"2999", text_frame(status(2999), 0x8), status(1002)},
        {"3000", text_frame(status(3000), 0x8), status(3000)},
        {"4999", text_frame(status(4999), 0x8), status(4999)},
        {"5000", text_frame(status(5000), 0x8), status(1002)},
        {"65535", text_frame(status(65535), 0x8), status(1002)},
        {"one byte", text_frame("\x03", 0x8), status(1002)},
        {"1000 with a reason", text_frame(status(1000) + "bye", 0x8), status(1000)},
        {"reason not UTF-8", text_frame(status(1000) + "\xff", 0x8), status(1007)},
        {"text not UTF-8", text_frame("\xc3\x28"), status(1007)},
        {"text cut in a character", text_frame("h\xc3"), status(1007)},
        {"text with a surrogate", text_frame("\xed\xa0\x80"), status(1007)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        raw_connection connection(port());
        connection.write("GET /ws/echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n");
        ASSERT_EQ(connection.read_until("\r\n\r\n").rfind("HTTP/1.1 101 ", 0), 0u);
        // Text in UTF-8 passes first.
        connection.write(text_frame("h\xc3\xa9"));
        EXPECT_EQ(connection.read_bytes(5), std::string("\x81\x03h\xc3\xa9"));
        connection.write(c.frame);
        EXPECT_EQ(connection.read_bytes(4), std::string("\x88\x02") + c.answer);
    }
}

TEST_F(HttpLayerTest, WebsocketUpgradeIsRefusedWithoutKeyOrRoute) {
    const struct {
        const char* path;
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {"/ws/echo", {"Upgrade: websocket", "Connection: Upgrade"}, 400},
        {"/ws/none",
         {"Upgrade: websocket", "Connection: Upgrade",
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="},
         404},
        {"/ws/echo",
         {"Upgrade: websocket", "Connection: Upgrade",
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Origin: http://evil.example"},
         403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(e2e::get(port(), c.path, c.headers).status, c.status) << c.path;
    }
}

// Only GET opens a websocket: another method with the upgrade headers never reaches the endpoint.
TEST_F(HttpLayerTest, WebsocketUpgradeNeedsGet) {
    const std::vector<std::string> upgrade{
        "Upgrade: websocket", "Connection: Upgrade",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"};
    for (const std::string method : {"POST", "PUT", "DELETE", "PATCH"}) {
        EXPECT_EQ(e2e::send(port(), {method, "/ws/echo", "", upgrade}).status, 405) << method;
    }
}

// Sec-Fetch-Site as the parser hands it over: padded or sent twice, it is still checked.
TEST_F(HttpLayerTest, SecFetchSitePaddedOrSentTwiceIsStillChecked) {
    const std::vector<std::vector<std::string>> refused{
        {"Sec-Fetch-Site: cross-site "},
        {"Sec-Fetch-Site: same-site\t"},
        {"Sec-Fetch-Site: same-origin", "Sec-Fetch-Site: cross-site"},
        {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Site: same-origin"},
    };
    for (const auto& headers : refused) {
        for (const std::string method : {"GET", "POST"}) {
            SCOPED_TRACE(method + " " + headers.back());
            const int before = api_calls_;
            EXPECT_EQ(e2e::send(port(), {method, "/api/change", "", headers}).status, 403);
            EXPECT_EQ(api_calls_, before);
        }
    }
    EXPECT_EQ(
        e2e::send(port(), {"GET", "/api/change", "", {"Sec-Fetch-Site: same-origin "}}).status,
        200);
}

// The router takes many spellings of a route; a request that another site started must reach the
// API route under none of them, while the server's own pages reach it under each.
TEST_F(HttpLayerTest, CrossSiteRequestsReachNoApiRouteUnderAnySpelling) {
    const struct {
        const char* path;
        bool routed;  // the router takes it for "/api/change"
    } spellings[] = {
        {"/api/change", true},    {"/API/CHANGE", true},       {"/Api/Change", true},
        {"/%61pi/change", true},  {"/%41PI/change", true},     {"/api/%63hange", true},
        {"/api/change/", true},   {"/API/change/", true},      {"//api/change", false},
        {"/api//change", false},  {"/api/change//", false},    {"/./api/change", false},
        {"/api/./change", false}, {"/x/../api/change", false}, {"/api/x/../change", false},
    };
    for (const auto& spelling : spellings) {
        for (const std::string method : {"GET", "POST", "HEAD"}) {
            SCOPED_TRACE(method + " " + spelling.path);
            for (const std::string site : {"cross-site", "same-site"}) {
                const int before = api_calls_;
                const auto answer =
                    e2e::send(port(), {method, spelling.path, "", {"Sec-Fetch-Site: " + site}});
                EXPECT_EQ(api_calls_, before) << site;
                EXPECT_TRUE(answer.status == 403 || answer.status == 404)
                    << site << ": " << answer.status;
                if (spelling.routed) {
                    EXPECT_EQ(answer.status, 403) << site;
                }
            }
            const int before = api_calls_;
            const auto own =
                e2e::send(port(), {method, spelling.path, "", {"Sec-Fetch-Site: same-origin"}});
            EXPECT_EQ(api_calls_ - before, spelling.routed ? 1 : 0);
            if (spelling.routed) {
                EXPECT_EQ(own.status, 200);
            }
        }
    }
}

TEST_F(HttpLayerTest, AnswersForbidFramingByOtherSites) {
    for (const char* path : {"/index.html", "/fast", "/worker", "/nothing-here", "/throws"}) {
        const auto answer = e2e::get(port(), path);
        EXPECT_EQ(answer.values("X-Frame-Options"), std::vector<std::string>{"DENY"}) << path;
        EXPECT_EQ(answer.values("Content-Security-Policy"),
                  std::vector<std::string>{"frame-ancestors 'none'"})
            << path;
    }
}

// Text that is no UTF-8 cannot be written as JSON; the request still gets a JSON answer.
TEST_F(HttpLayerTest, AnswersThatCannotBeWrittenAsJsonBecomeJsonErrors) {
    for (const char* path : {"/unwritable", "/worker/unwritable", "/worker/unwritable_response"}) {
        const auto answer = e2e::get(port(), path);
        EXPECT_EQ(answer.status, 500) << path;
        EXPECT_EQ(answer.header("content-type"), "application/json") << path;
        EXPECT_EQ(answer.json(),
                  nlohmann::json({{"success", false},
                                  {"message", std::string(app::kUnwritableAnswerMessage)}}))
            << path;
    }
    EXPECT_EQ(e2e::get(port(), "/fast").status, 200);
}

// HEAD gets the headers of the GET answer (its length too) and no body; the next answer on the
// connection follows at once.
TEST_F(HttpLayerTest, HeadIsAnsweredAsGetWithoutTheBody) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    for (const char* path : {"/fast", "/index.html", "/worker/echo/7"}) {
        SCOPED_TRACE(path);
        raw_connection connection(port());
        const std::string get_request =
            std::string("GET ") + path + " HTTP/1.1\r\n" + host + "\r\n";
        connection.write(get_request);
        const std::string get_answer = connection.read_answer();
        const std::string get_head = get_answer.substr(0, get_answer.find("\r\n\r\n") + 4);
        connection.write(std::string("HEAD ") + path + " HTTP/1.1\r\n" + host + "\r\n" +
                         "GET /echo/after HTTP/1.1\r\n" + host + "\r\n");
        const std::string head_answer = connection.read_answer(false);
        const auto length = [](const std::string& head) {
            const auto at = head.find("Content-Length: ");
            return at == std::string::npos ? std::string()
                                           : head.substr(at, head.find('\r', at) - at);
        };
        EXPECT_EQ(head_answer.rfind("HTTP/1.1 200 ", 0), 0u) << head_answer;
        EXPECT_FALSE(length(head_answer).empty()) << head_answer;
        EXPECT_EQ(length(head_answer), length(get_head));
        const std::string next = connection.read_answer();
        EXPECT_EQ(next.rfind("HTTP/1.1 200 ", 0), 0u) << next;
        EXPECT_NE(next.find(R"({"n":"after"})"), std::string::npos) << next;
    }
    // A route that takes no GET takes no HEAD either.
    EXPECT_EQ(e2e::send(port(), {"HEAD", "/body", "", {}}).status, 404);
}

// Requests sent together in one write are all answered, in order, on the open connection, those
// answered by the io thread and those by the link worker alike.
TEST_F(HttpLayerTest, PipelinedRequestsAreAllAnsweredInOrder) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    for (const int count : {2, 3, 5, 17, 40}) {
        SCOPED_TRACE(count);
        raw_connection connection(port());
        std::string requests;
        for (int i = 0; i < count; ++i) {
            const std::string path = (i % 3 == 1 ? "/worker/echo/" : "/echo/") + std::to_string(i);
            requests += "GET " + path + " HTTP/1.1\r\n" + host + "\r\n";
        }
        connection.write(requests);
        for (int i = 0; i < count; ++i) {
            const std::string answer = connection.read_answer();
            ASSERT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << "answer " << i << ": " << answer;
            EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
            EXPECT_NE(answer.find("{\"n\":\"" + std::to_string(i) + "\"}"), std::string::npos)
                << answer;
        }
        // The connection stays open for more.
        connection.write("GET /echo/more HTTP/1.1\r\n" + host + "\r\n");
        EXPECT_NE(connection.read_answer().find(R"({"n":"more"})"), std::string::npos);
    }
}

TEST_F(HttpLayerTest, ExpectContinueIsAnsweredBeforeTheBody) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
    raw_connection connection(port());
    connection.write("POST /body HTTP/1.1\r\n" + host +
                     "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(connection.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    connection.write("hello");
    const std::string answer = connection.read_answer();
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
    EXPECT_NE(answer.find(R"({"body":"hello"})"), std::string::npos) << answer;

    // The same on a connection that has been answered before, in any case of the field.
    connection.write("POST /body HTTP/1.1\r\n" + host +
                     "content-length: 2\r\nexpect: 100-Continue\r\n\r\n");
    EXPECT_EQ(connection.read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    connection.write("ok");
    EXPECT_NE(connection.read_answer().find(R"({"body":"ok"})"), std::string::npos);

    // A body beyond the limit gets its final answer at once instead.
    raw_connection refused(port());
    refused.write("POST /body HTTP/1.1\r\n" + host +
                  "Content-Length: " + std::to_string(app::kMaxRequestBodySize + 1) +
                  "\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(refused.read_until("\r\n").rfind("HTTP/1.1 413 ", 0), 0u);
}

}  // namespace
