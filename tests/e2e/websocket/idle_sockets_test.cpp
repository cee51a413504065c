// A thousand sockets that hold the server's connections and do nothing: connected only, stopped
// half-way through the upgrade request, or upgraded and never heard from again. A browser must
// still get in and get its positions.
#include <sys/resource.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raw_socket.hpp"
#include "streaming_server.hpp"

namespace {

using namespace std::chrono_literals;

enum class idle_kind { connected, mid_handshake, upgraded };

struct idle_group {
    idle_kind kind;
    int count;
};

constexpr idle_group kIdleGroups[] = {
    {idle_kind::connected, 800},
    {idle_kind::mid_handshake, 100},
    {idle_kind::upgraded, 100},
};
constexpr int kIdleSockets = 1000;

// Room for the test's own sockets and, inherited, the server's.
bool raise_descriptor_limit(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max < wanted) return false;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(IdleSockets, LeaveRoomForABrowser) {
    if (!raise_descriptor_limit(2 * kIdleSockets + 512)) {
        GTEST_SKIP() << "the descriptor limit is too low for " << kIdleSockets << " sockets";
    }
    ws_e2e::streaming_server streaming;
    auto& server = streaming.server();
    const auto port = streaming.port();
    const auto before = ws_e2e::memory_of(streaming.pid());

    std::vector<ws_e2e::raw_socket> idle;
    idle.reserve(kIdleSockets);
    const std::string request = ws_e2e::upgrade_request(port, "/ws/angles");
    for (const auto& group : kIdleGroups) {
        for (int i = 0; i < group.count; ++i) {
            idle.emplace_back(port);
            switch (group.kind) {
                case idle_kind::connected:
                    break;
                case idle_kind::mid_handshake:
                    ASSERT_TRUE(idle.back().send(request.substr(0, request.size() / 2)));
                    break;
                case idle_kind::upgraded:
                    ASSERT_TRUE(idle.back().upgrade(port, "/ws/angles"));
                    break;
            }
        }
    }
    // All of them are the server's connections at once.
    ASSERT_TRUE(e2e::wait_until(
        [&] { return ws_e2e::connection_count(streaming.pid(), port) >= kIdleSockets; }, 30s))
        << ws_e2e::connection_count(streaming.pid(), port) << " connections";
    ws_e2e::report_figure("idle_sockets_held",
                          std::to_string(ws_e2e::connection_count(streaming.pid(), port)));

    e2e::ws_client browser(port, "/ws/angles");
    EXPECT_TRUE(ws_e2e::receives(browser, 10)) << server.log();
    EXPECT_TRUE(server.answers());
    const auto after = ws_e2e::memory_of(streaming.pid());
    ws_e2e::report_figure("good_client_messages_per_s",
                          std::to_string(ws_e2e::message_rate(browser, 3000ms)));
    ws_e2e::report_figure("rss_before_mib", std::to_string(before.resident / ws_e2e::kMiB));
    ws_e2e::report_figure("rss_with_idle_sockets_mib",
                          std::to_string(after.resident / ws_e2e::kMiB));
    EXPECT_LT(after.resident, before.resident + ws_e2e::kMemoryBound);
}

}  // namespace

namespace {

// The server's bound on open websockets (kMaxWebsocketClients).
constexpr int kWebsocketCap = 256;

TEST(IdleSockets, UpgradesPastTheCapAreRefusedUntilOneLeaves) {
    if (!raise_descriptor_limit(2 * kWebsocketCap + 512)) {
        GTEST_SKIP() << "the descriptor limit is too low for " << kWebsocketCap << " sockets";
    }
    e2e::server_process server;
    std::vector<ws_e2e::raw_socket> open;
    open.reserve(kWebsocketCap);
    for (int i = 0; i < kWebsocketCap; ++i) {
        open.emplace_back(server.port());
        ASSERT_TRUE(open.back().upgrade(server.port(), "/ws/angles")) << open.back().answer_line();
    }
    ws_e2e::raw_socket refused(server.port());
    EXPECT_FALSE(refused.upgrade(server.port(), "/ws/angles"));
    EXPECT_EQ(refused.answer_line().rfind("HTTP/1.1 503", 0), 0u) << refused.answer_line();
    EXPECT_TRUE(server.answers());

    open.pop_back();
    EXPECT_TRUE(e2e::wait_until(
        [&] {
            ws_e2e::raw_socket next(server.port());
            if (!next.upgrade(server.port(), "/ws/angles")) return false;
            open.push_back(std::move(next));
            return true;
        },
        20s))
        << "no room after a client left";
}

}  // namespace
