// A client that upgrades and never reads: its queue of unsent messages is bounded, the server
// drops it once the queue is full, and the other clients go on receiving.
#include <string>

#include <gtest/gtest.h>

#include "raw_socket.hpp"
#include "streaming_server.hpp"

namespace {

using namespace std::chrono_literals;

TEST(SlowClient, IsDroppedWhileOthersKeepReceiving) {
    ws_e2e::streaming_server streaming;
    auto& server = streaming.server();
    e2e::ws_client good(streaming.port(), "/ws/angles");
    ASSERT_TRUE(ws_e2e::receives(good, 3)) << server.output();
    const auto before = ws_e2e::memory_of(streaming.pid());

    // A small receive window, so that the kernel's buffers fill within seconds.
    ws_e2e::raw_socket slow(streaming.port(), 4096);
    ASSERT_TRUE(slow.upgrade(streaming.port(), "/ws/angles"));
    const auto slow_port = slow.local_port();
    const auto held = [&] {
        return ws_e2e::connection_count(streaming.pid(), streaming.port(), slow_port) > 0;
    };
    ASSERT_TRUE(held());
    const auto start = std::chrono::steady_clock::now();

    // The good client reads all the while; the server gives up the slow one's socket.
    int received = 0;
    const bool dropped = e2e::wait_until(
        [&] {
            if (good.read_text(1s)) ++received;
            return !held();
        },
        60s);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(dropped) << server.log();
    EXPECT_GT(received, 0);
    // What was queued for it is delivered, then the connection ends.
    EXPECT_TRUE(slow.wait_until_closed(30s));
    EXPECT_TRUE(ws_e2e::receives(good, 5)) << server.log();

    const auto after = ws_e2e::memory_of(streaming.pid());
    ws_e2e::report_figure("seconds_until_slow_client_dropped", std::to_string(took.count()));
    ws_e2e::report_figure("good_client_messages_per_s_during",
                          std::to_string(received / took.count()));
    ws_e2e::report_figure("rss_before_mib", std::to_string(before.resident / ws_e2e::kMiB));
    ws_e2e::report_figure("rss_after_mib", std::to_string(after.resident / ws_e2e::kMiB));
    EXPECT_LT(after.peak, before.resident + ws_e2e::kMemoryBound);
    EXPECT_NE(server.log().find("Websocket client dropped"), std::string::npos) << server.log();
}

}  // namespace
