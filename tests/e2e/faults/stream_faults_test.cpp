// Position streams under faults: the anchor list cleared while a websocket streams, and a
// restart while websocket and HTTP clients are connected. The anchors are anchorsim's four,
// reporting over UDP to 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <df_report/millis.hpp>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "fault_support.hpp"
#include "loopback_socket.hpp"
#include "position_messages.hpp"
#include "server_process.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStreamWait = 30000ms;

using anchorsim_e2e::kDemoPlanAnchors;

// A client connection to the server, HTTP or upgraded to "/ws/angles", on a raw socket, so that
// the test sees how the server ends it.
class raw_connection {
  public:
    explicit raw_connection(std::uint16_t port) : port_(port), fd_(e2e::connect_loopback(port)) {}
    ~raw_connection() { ::close(fd_); }

    // Upgrades to the position websocket; true on "101".
    bool upgrade() {
        const std::string request =
            "GET /ws/angles HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n";
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            return false;
        }
        while (received_.find("\r\n\r\n") == std::string::npos) {
            if (!receive(kStreamWait)) return false;
        }
        const bool switched = received_.rfind("HTTP/1.1 101", 0) == 0;
        received_.erase(0, received_.find("\r\n\r\n") + 4);
        return switched;
    }

    struct ending {
        bool ended = false;        // the server closed the connection (end of stream or reset)
        bool close_frame = false;  // a websocket close frame came before the end
    };
    // Reads (websocket frames, when upgraded) until the server ends the connection or `limit`
    // passes.
    ending wait_for_end(std::chrono::milliseconds limit) {
        ending result;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!result.ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            result.ended = !receive(left) && !timed_out_;
            result.close_frame = result.close_frame || has_close_frame();
        }
        return result;
    }

  private:
    // False at the end of the stream, on an error or when nothing came within `limit`
    // (timed_out_ tells which).
    bool receive(std::chrono::milliseconds limit) {
        pollfd entry{fd_, POLLIN, 0};
        timed_out_ = ::poll(&entry, 1, static_cast<int>(limit.count())) == 0;
        if (timed_out_) return false;
        char buffer[4096];
        const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
        if (count <= 0) return false;
        received_.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    // Consumes the complete server frames received so far; true when one was a close frame.
    bool has_close_frame() {
        bool close = false;
        for (;;) {
            if (received_.size() < 2) return close;
            const auto byte = [&](std::size_t i) {
                return static_cast<unsigned char>(received_[i]);
            };
            std::size_t header = 2;
            std::uint64_t length = byte(1) & 0x7f;
            if (length == 126) {
                header = 4;
                if (received_.size() < header) return close;
                length = (std::uint64_t{byte(2)} << 8) | byte(3);
            } else if (length == 127) {
                header = 10;
                if (received_.size() < header) return close;
                length = 0;
                for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
            }
            if (received_.size() < header + length) return close;
            close = close || (byte(0) & 0x0f) == 8;
            received_.erase(0, header + length);
        }
    }

    std::uint16_t port_;
    int fd_ = -1;
    bool timed_out_ = false;
    std::string received_;
};

class StreamFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        udp_port = e2e::free_udp_port();
        e2e::server_options options;
        options.config_json = faults::udp_config(udp_port).dump();
        server = std::make_unique<e2e::server_process>(options);
        simulator = std::make_unique<anchorsim_e2e::AnchorsimProcess>(
            server->folder() / "anchorsim",
            std::vector<std::string>{"UDP", std::to_string(udp_port), "--host", "127.0.0.1"});
    }

    void scan_and_configure() {
        const auto scan = server->get("/api/rescan");
        ASSERT_EQ(scan.status, 200) << scan.body;
        ASSERT_EQ(scan.json()["anchors"].size(), 4u) << scan.body;
        for (const auto& a : kDemoPlanAnchors) {
            const auto answer =
                server->post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
            ASSERT_EQ(answer.status, 200) << answer.body;
        }
    }

    // Whether `client` receives positions calculated after `since_ms` within kStreamWait.
    static bool streams_positions_after(e2e::ws_client& client, std::int64_t since_ms) {
        const auto deadline = std::chrono::steady_clock::now() + kStreamWait;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto text = client.read_text(5000ms);
            if (!text) return false;
            if (e2e::newest_calculation(*text) > since_ms) return true;
        }
        return false;
    }

    int udp_port = 0;
    std::unique_ptr<e2e::server_process> server;
    std::unique_ptr<anchorsim_e2e::AnchorsimProcess> simulator;
};

TEST_F(StreamFaults, ClearWhileStreamingThenRescanAndConfigureStreamsAgain) {
    scan_and_configure();
    e2e::ws_client client(server->port(), "/ws/angles");
    ASSERT_TRUE(streams_positions_after(client, 0)) << server->output();

    const auto cleared = server->get("/api/clear");
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_EQ(server->get("/api/anchors").json()["anchors"].size(), 0u);
    // The old positions are no longer shown; the stream stays open and, once the anchors are
    // back, carries new positions again.
    ASSERT_TRUE(server->running()) << server->log();
    EXPECT_FALSE(client.ended()) << "the stream broke off";

    scan_and_configure();
    const std::int64_t configured = df_report::now_ms();
    EXPECT_TRUE(streams_positions_after(client, configured)) << server->output();
    EXPECT_FALSE(client.ended()) << "the stream broke off";
    EXPECT_TRUE(server->running());
}

TEST_F(StreamFaults, RestartEndsEveryConnectionAndComesBackOnTheSamePort) {
    scan_and_configure();
    auto client = std::make_unique<e2e::ws_client>(server->port(), "/ws/angles");
    ASSERT_TRUE(streams_positions_after(*client, 0)) << server->output();
    raw_connection http_client(server->port());
    raw_connection websocket(server->port());
    ASSERT_TRUE(websocket.upgrade());

    const auto answer = server->get("/api/restart");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json().value("success", false), true);
    const std::int64_t restart_asked = df_report::now_ms();

    // Both connections end with the old process; none lives on into the fresh start.
    const auto http_end = http_client.wait_for_end(kStreamWait);
    EXPECT_TRUE(http_end.ended) << "the HTTP connection outlived the restart";
    const auto ws_end = websocket.wait_for_end(kStreamWait);
    EXPECT_TRUE(ws_end.ended) << "the websocket outlived the restart";
    EXPECT_TRUE(ws_end.close_frame) << "the websocket ended without a close frame";

    ASSERT_TRUE(server->wait_until_serving()) << server->log();
    EXPECT_TRUE(server->running());
    EXPECT_NE(server->log().find("Restarting the server"), std::string::npos);
    // The fresh start restores the UDP link and the anchors' configurations from its files.
    client = std::make_unique<e2e::ws_client>(server->port(), "/ws/angles");
    EXPECT_TRUE(streams_positions_after(*client, restart_asked)) << server->output();
}

}  // namespace
