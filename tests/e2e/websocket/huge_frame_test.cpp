// Client frames that declare more than the server takes: each such connection is closed with a
// status that says why, the server's memory stays where it was, and a good client keeps
// streaming.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raw_socket.hpp"
#include "streaming_server.hpp"

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kLimit = 64 * 1024;  // the server's largest client message
constexpr int kTooBig = 1009;
constexpr int kProtocolError = 1002;
// Connections per hostile frame, all open at once.
constexpr int kConnections = 4;

std::string zeros(std::size_t count) {
    return std::string(count, '\0');
}

struct hostile_frame {
    const char* name;
    std::string bytes;
    int close_status;
};

std::vector<hostile_frame> hostile_frames() {
    return {
        {"binary frame declaring 1 GiB", ws_e2e::frame_header(0x82, kGiB) + zeros(4096), kTooBig},
        {"first fragment declaring 1 GiB", ws_e2e::frame_header(0x01, kGiB), kTooBig},
        {"largest 64-bit length", ws_e2e::frame_header(0x82, 0x7FFFFFFFFFFFFFFF), kTooBig},
        {"one byte over the limit", ws_e2e::frame_header(0x81, kLimit + 1), kTooBig},
        {"fragments that together pass the limit",
         ws_e2e::frame_header(0x01, 40000) + zeros(40000) + ws_e2e::frame_header(0x80, 40000),
         kTooBig},
        {"ping declaring 126 bytes", ws_e2e::frame_header(0x89, 126), kProtocolError},
        {"unmasked frame declaring 1 GiB",
         std::string("\x82\x7f\x00\x00\x00\x00\x40\x00\x00\x00", 10), kProtocolError},
    };
}

TEST(HugeFrames, AreRefusedBeforeTheServerMakesRoomForThem) {
    ws_e2e::streaming_server streaming;
    auto& server = streaming.server();
    e2e::ws_client good(streaming.port(), "/ws/angles");
    ASSERT_TRUE(ws_e2e::receives(good, 3)) << server.output();
    const auto before = ws_e2e::memory_of(streaming.pid());

    for (const auto& frame : hostile_frames()) {
        SCOPED_TRACE(frame.name);
        std::vector<ws_e2e::raw_socket> attackers;
        for (int i = 0; i < kConnections; ++i) {
            attackers.emplace_back(streaming.port());
            ASSERT_TRUE(attackers.back().upgrade(streaming.port(), "/ws/angles"));
        }
        for (auto& attacker : attackers) attacker.send(frame.bytes);
        for (auto& attacker : attackers) {
            ASSERT_TRUE(attacker.wait_until_closed(20s)) << "the connection stayed open";
            EXPECT_EQ(attacker.close_status(), frame.close_status);
        }
        // The good client is not disturbed.
        ASSERT_TRUE(ws_e2e::receives(good, 2)) << server.log();
    }

    const auto after = ws_e2e::memory_of(streaming.pid());
    ws_e2e::report_figure("rss_before_mib", std::to_string(before.resident / ws_e2e::kMiB));
    ws_e2e::report_figure("rss_after_mib", std::to_string(after.resident / ws_e2e::kMiB));
    ws_e2e::report_figure("peak_rss_after_mib", std::to_string(after.peak / ws_e2e::kMiB));
    ws_e2e::report_figure("good_client_messages_per_s",
                          std::to_string(ws_e2e::message_rate(good, 3000ms)));
    EXPECT_LT(after.peak, before.resident + ws_e2e::kMemoryBound);
    EXPECT_TRUE(server.answers());
}

TEST(HugeFrames, MessagesWithinTheLimitAreTakenAndIgnored) {
    ws_e2e::streaming_server streaming;
    e2e::ws_client client(streaming.port(), "/ws/angles");
    ASSERT_TRUE(ws_e2e::receives(client, 2)) << streaming.server().output();
    const struct {
        const char* name;
        std::size_t size;
    } cases[] = {{"empty", 0}, {"short", 10}, {"16-bit length", 60000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.send_text(std::string(c.size, 'x'));
        EXPECT_TRUE(ws_e2e::receives(client, 2)) << "the stream stopped";
    }
}

}  // namespace
