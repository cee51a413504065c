// "/ws/angles" in one process: a web application with the stream on a free loopback port and
// result lists put straight into its coordinate buffer. Many tags must not cost the clients their
// connection, lost tags stay out of the message, and a client's message brings a tick forward.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <df_report/millis.hpp>
#include <nlohmann/json.hpp>

#include "../orvane/ws_test_client.hpp"
#include "../test_support.hpp"
#include "app/health/health_status.hpp"
#include "app/http/websocket_routing.hpp"
#include "app/pipeline/position_smoothing.hpp"
#include "app/routes/angles_websocket.hpp"
#include "app/streams/udp_drain.hpp"
#include "app/web_application.hpp"
#include "routes/stream_endpoint.hpp"
#include "server_process.hpp"

namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 20s;

class AnglesStreamTest : public testing::Test {
  protected:
    void SetUp() override {
        app_test::write_text(folder_.path() / "index.html", "<html></html>");
        app::appconfig config;
        config.static_folder = folder_.path().string();
        web_.emplace(std::move(config), e2e::free_port(), "test-key");
        // No link: a client's connect starts no reading loop that could touch the buffer.
        web_->pipeline().flags.use_serial = false;
        web_->pipeline().flags.use_udp = false;
    }

    void start() {
        std::promise<void> listening;
        auto listening_future = listening.get_future();
        web_->on_listening([&listening] { listening.set_value(); });
        io_thread_ = std::thread([this] { web_->run(); });
        ASSERT_EQ(listening_future.wait_for(kWait), std::future_status::ready);
    }

    void TearDown() override {
        if (io_thread_.joinable()) {
            web_->stop();
            io_thread_.join();
        }
        web_.reset();
    }

    // `count` tags, each record about `record_bytes` long (a long anchor MAC), last heard at
    // `report_ms`.
    static app::position_list tags(int count, std::size_t record_bytes, std::int64_t report_ms,
                                   const std::string& prefix = "FACE") {
        app::position_list list;
        const auto mac = std::make_shared<const std::string>(record_bytes, 'A');
        for (int i = 0; i < count; ++i) {
            app::position_result record;
            record.beaconId = prefix + std::to_string(100000 + i);
            record.x = 1.5;
            record.anglesH.push_back({mac, 12.0, 45});
            record.newest_report_ms = report_ms;
            list.push_back(std::move(record));
        }
        return list;
    }

    void buffer(app::position_list list) {
        web_->pipeline().coordinates.drop_oldest_if_full();
        web_->pipeline().coordinates.append(std::move(list), std::nullopt);
    }

    app_test::temp_folder folder_;
    std::optional<app::web_application> web_;
    std::thread io_thread_;
};

// 4,000 tags of about 1.2 KB make a message larger than a client's whole send queue: the message
// is cut to its bound rather than the client dropped, and the status says so.
TEST_F(AnglesStreamTest, AMessageTooLargeForAClientIsCutAndCountedNotTheClientDropped) {
    app::register_angles_websocket(*web_);
    buffer(tags(4000, 1200, df_report::now_ms()));
    start();

    ws_test::client socket(web_->port(), "/ws/angles");
    ASSERT_EQ(socket.handshake(kWait).rfind("HTTP/1.1 101", 0), 0u);
    for (int message = 0; message < 2; ++message) {
        const auto frame = socket.next(kWait);
        ASSERT_TRUE(frame) << "the client was dropped";
        ASSERT_EQ(frame->opcode, 1);
        EXPECT_LE(frame->payload.size(), 3u * 1024 * 1024);
        const auto records = nlohmann::json::parse(frame->payload);
        ASSERT_TRUE(records.is_array());
        EXPECT_GT(records.size(), 2000u);
        EXPECT_LT(records.size(), 4000u);
        // The records kept are whole and in their order.
        EXPECT_EQ(records.front().at("beaconId"), "FACE100000");

        const auto status = app::health_status(web_->pipeline(), {}, df_report::now_ms());
        const auto& server = status.at("server");
        EXPECT_EQ(server.at("angles_messages_cut"), 1) << "one text, made once for every send";
        EXPECT_EQ(server.at("angles_tags_cut"), 4000 - records.size());
    }
}

// The server's end of each accepted connection on `port` (this process's sockets).
std::vector<int> accepted_sockets(std::uint16_t port) {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in local{}, peer{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
            continue;
        }
        length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            found.push_back(fd);
        }
    }
    return found;
}

long host_send_buffer_limit() {
    std::ifstream file("/proc/sys/net/core/wmem_max");
    long bytes = 0;
    file >> bytes;
    return bytes;
}

// A thousand tags make a message of more than a megabyte. Written through a 16 KiB send buffer
// in pieces below a segment, each piece waited for the client's delayed acknowledgement and the
// stream fell to about one message a second on loopback: the connection's send buffer is raised
// to hold the message and its last piece is not held back for an acknowledgement.
TEST_F(AnglesStreamTest, ALargeMessageGoesOutWholeWithoutWaitingForAcknowledgements) {
    app::register_angles_websocket(*web_);
    buffer(tags(1000, 1200, df_report::now_ms()));
    start();

    ws_test::client socket(web_->port(), "/ws/angles");
    ASSERT_EQ(socket.handshake(kWait).rfind("HTTP/1.1 101", 0), 0u);
    std::size_t message_size = 0;
    for (int message = 0; message < 2; ++message) {
        const auto frame = socket.next(kWait);
        ASSERT_TRUE(frame) << "the client was dropped";
        EXPECT_EQ(nlohmann::json::parse(frame->payload).size(), 1000u);
        message_size = frame->payload.size();
    }
    ASSERT_GT(message_size, 1'000'000u);

    // Read on the io thread's side after the writes: the options stay as they were set.
    const auto sockets = accepted_sockets(web_->port());
    ASSERT_EQ(sockets.size(), 1u);
    int no_delay = 0;
    socklen_t length = sizeof no_delay;
    ASSERT_EQ(::getsockopt(sockets.front(), IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
    EXPECT_NE(no_delay, 0);
    int send_buffer = 0;
    length = sizeof send_buffer;
    ASSERT_EQ(::getsockopt(sockets.front(), SOL_SOCKET, SO_SNDBUF, &send_buffer, &length), 0);
    // The kernel doubles what it is asked for, up to twice the host's limit.
    const long wanted = std::min<long>(static_cast<long>(message_size), host_send_buffer_limit());
    EXPECT_GE(send_buffer, wanted) << "message " << message_size << " bytes";
    EXPECT_LE(send_buffer, 2L * app::kMaxWebsocketSendBuffer);
}

// Tags unheard for "tag_lost_s" leave the message; the others' text is what it always was.
TEST_F(AnglesStreamTest, LostTagsAreLeftOutAndTheRestIsUnchanged) {
    app::register_angles_websocket(*web_);
    const std::int64_t now = df_report::now_ms();
    app::position_list live = tags(3, 20, now - 1000, "LIVE");
    app::position_list mixed = tags(2, 20, now - 31000, "LOST");
    for (const auto& record : live) mixed.push_back(record);
    buffer(std::move(mixed));
    start();

    ws_test::client socket(web_->port(), "/ws/angles");
    ASSERT_EQ(socket.handshake(kWait).rfind("HTTP/1.1 101", 0), 0u);
    const auto frame = socket.next(kWait);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, app::smooth_positions_text(
                                  {std::make_shared<const app::position_list>(std::move(live))}));
}

// The loop's wait for the next tick ends early when the client says something, as it always has.
// With a tick once an hour, only the client's message can bring a message.
TEST_F(AnglesStreamTest, AClientMessageBringsTheNextMessageAtOnce) {
    int made = 0;  // io thread only
    app::stream_options options;
    options.period = std::chrono::hours(1);
    options.client_message_sends = true;
    app::register_stream_endpoint(
        *web_, std::make_shared<app::stream_clients>(*web_), "/ws/test",
        [&made]() -> app::stream_message_source {
            return [&made]() -> std::optional<restinio::writable_item_t> {
                return restinio::writable_item_t{std::to_string(++made)};
            };
        },
        options);
    start();

    ws_test::client socket(web_->port(), "/ws/test");
    ASSERT_EQ(socket.handshake(kWait).rfind("HTTP/1.1 101", 0), 0u);
    socket.send_text("hello");
    auto frame = socket.next(kWait);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, "1");
    // A flood brings one more at most per 10 ms; the next message still comes.
    socket.send_texts("x", 200);
    frame = socket.next(kWait);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, "2");
}

// While direction finding is off the UDP receiver's queue is emptied, so it neither fills (and
// has the kernel drop reports) nor comes as a stale burst to the next client; while it is on, the
// drain leaves every datagram to the reading loop.
TEST_F(AnglesStreamTest, TheUdpQueueIsDrainedOnlyWhileDirectionFindingIsOff) {
    app::pipeline& state = web_->pipeline();
    state.set_udp_receiver(qelvar_udp::UDPServer::create("127.0.0.1", 0));
    const auto receiver = state.udp_receiver();
    ASSERT_TRUE(receiver);
    app::start_udp_drain(*web_);
    start();

    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(receiver->getName()));
    const auto send = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const std::string report = "+UUDF:FACE00000001,-42,20,-10,0,37,\"02F1A7910102\",\"\",1";
            ASSERT_EQ(::sendto(sender, report.data(), report.size(), 0,
                               reinterpret_cast<const sockaddr*>(&target), sizeof target),
                      static_cast<ssize_t>(report.size()));
        }
    };
    send(100);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (receiver->discarded() < 100 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(receiver->discarded(), 100u);
    EXPECT_EQ(receiver->dropped(), 0u);

    // On: a drain already under way ends before the flag is seen, so wait for the link worker.
    state.df_thread_running = true;
    std::promise<void> worker_idle;
    web_->worker().post([&worker_idle] { worker_idle.set_value(); });
    ASSERT_EQ(worker_idle.get_future().wait_for(kWait), std::future_status::ready);
    send(10);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(receiver->readline().first.empty()) << i;
    EXPECT_EQ(receiver->discarded(), 100u);
    state.df_thread_running = false;
    ::close(sender);
}

}  // namespace
