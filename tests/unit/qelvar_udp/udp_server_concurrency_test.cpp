// The receiver used from several threads: shared reading, and close() while readers wait.
#include "udp_sender.hpp"

#include <qelvar_udp/udp_server.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qelvar_udp::UDPServer;
using qelvar_udp_test::UdpSender;

bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(UdpServerConcurrency, CloseWhileReadersWaitEndsThemWithoutCrashOrHang) {
    for (int round = 0; round < 20; ++round) {
        auto server = UDPServer::create(0);
        ASSERT_NE(server, nullptr);
        std::atomic<int> calls{0};
        std::atomic<int> finished{0};
        std::atomic<bool> sending{true};
        const int port = server->getName();

        auto reader = [&] {
            try {
                for (;;) {
                    server->readline();
                    ++calls;
                }
            } catch (const std::system_error&) {
                // The receiver is closed: the way out of the loop.
            }
            ++finished;
        };
        std::vector<std::thread> threads;
        threads.emplace_back(reader);
        threads.emplace_back(reader);
        threads.emplace_back([&] {
            UdpSender sender;
            while (sending) sender.send("+UUDF:x\r\n", port);
        });

        ASSERT_TRUE(wait_until([&] { return calls >= 6; }));
        server->close();
        sending = false;
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(finished, 2);
        EXPECT_FALSE(server->running());
    }
}

TEST(UdpServerConcurrency, TwoReadersShareTheDatagramsEachOnce) {
    constexpr int kCount = 400;
    auto server = UDPServer::create(0);
    ASSERT_NE(server, nullptr);
    std::atomic<int> received{0};
    std::atomic<bool> done{false};
    std::vector<std::string> taken[2];

    auto reader = [&](int index) {
        while (!done) {
            auto datagram = server->readline();
            if (!datagram.second) continue;
            taken[index].push_back(datagram.first);
            ++received;
        }
    };
    std::thread first(reader, 0);
    std::thread second(reader, 1);

    UdpSender sender;
    for (int sent = 0; sent < kCount; ++sent) {
        // Small bursts keep the socket's queue far from full, so nothing is lost on the way.
        if (sent % 50 == 0) {
            ASSERT_TRUE(wait_until([&] { return received >= sent; }));
        }
        sender.send(std::to_string(sent), server->getName());
    }
    const bool all_came = wait_until([&] { return received >= kCount; });
    done = true;
    first.join();
    second.join();
    ASSERT_TRUE(all_came);

    std::multiset<std::string> all(taken[0].begin(), taken[0].end());
    all.insert(taken[1].begin(), taken[1].end());
    std::multiset<std::string> expected;
    for (int i = 0; i < kCount; ++i) expected.insert(std::to_string(i));
    EXPECT_EQ(all, expected);
}

}  // namespace
