// The load generator's sending threads: each datagram of a paced run leaves exactly once, from
// one thread, and its send time is recorded once, whatever the thread count.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_socket.hpp"
#include "udp_senders.hpp"

namespace {

// A plain socket on 127.0.0.1 with room for every datagram of a case.
class receiver {
  public:
    receiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int bytes = 8 * 1024 * 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        timeval wait{0, 200'000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in address = e2e::loopback_address(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~receiver() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

    // The datagrams' indices, until `expected` came or nothing came for a while.
    std::vector<std::uint64_t> take(std::size_t expected) {
        std::vector<std::uint64_t> seen;
        std::array<char, 64> text{};
        int quiet = 0;
        while (seen.size() < expected && quiet < 50) {
            const auto got = ::recv(fd_, text.data(), text.size(), 0);
            if (got <= 0) {
                ++quiet;
                continue;
            }
            seen.push_back(std::stoull(std::string(text.data(), static_cast<std::size_t>(got))));
        }
        return seen;
    }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST(UdpSenders, PacedRunSendsAndRecordsEachDatagramOnce) {
    struct test_case {
        int senders;
        std::uint64_t count;
    };
    // Counts that do not divide by the thread count, and fewer datagrams than threads.
    const test_case cases[] = {{1, 1000}, {2, 1001}, {3, 2000}, {4, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE("senders " + std::to_string(c.senders) + ", count " + std::to_string(c.count));
        receiver in;
        load::udp_senders senders(in.port(), {c.senders, {}});
        std::vector<int> recorded(c.count, 0);
        std::mutex mutex;
        std::uint64_t idle_saw = 0;
        senders.send_paced(
            200'000, c.count, [](std::uint64_t i) { return std::to_string(i); },
            [&](std::uint64_t first, std::uint64_t stride, unsigned n,
                std::chrono::steady_clock::time_point, std::int64_t) {
                std::lock_guard lock(mutex);
                for (unsigned m = 0; m < n; ++m) {
                    const auto i = first + m * stride;
                    ASSERT_LT(i, c.count);
                    ++recorded[i];
                }
            },
            [&](std::uint64_t sent) {
                idle_saw = std::max(idle_saw, sent);
                return false;
            });
        for (std::uint64_t i = 0; i < c.count; ++i) EXPECT_EQ(recorded[i], 1) << "index " << i;
        EXPECT_LE(idle_saw, c.count);

        std::vector<int> arrived(c.count, 0);
        for (const auto i : in.take(c.count)) {
            ASSERT_LT(i, c.count);
            ++arrived[i];
        }
        for (std::uint64_t i = 0; i < c.count; ++i) EXPECT_EQ(arrived[i], 1) << "index " << i;
    }
}

}  // namespace
