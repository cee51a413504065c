// The receiver's bind address: bound to one loopback address it is not reachable on another
// (127.0.0.2 is loopback too); bound to 0.0.0.0 it is reachable on both.
#include <qelvar_udp/udp_server.hpp>

#include <cerrno>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using qelvar_udp::UDPServer;

// A datagram socket connected to one address and port. A connected socket hears of the ICMP
// "port unreachable" that a datagram to a port nobody listens on brings back: its next receive
// fails with ECONNREFUSED.
class ConnectedSender {
  public:
    ConnectedSender(const char* host, int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::inet_pton(AF_INET, host, &target.sin_addr) != 1 ||
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            ::close(fd_);
            throw std::runtime_error("connect failed");
        }
        // Generous: the refusal comes back at once over loopback.
        timeval wait{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~ConnectedSender() { ::close(fd_); }
    ConnectedSender(const ConnectedSender&) = delete;
    ConnectedSender& operator=(const ConnectedSender&) = delete;

    void send(const std::string& bytes) const {
        if (::send(fd_, bytes.data(), bytes.size(), 0) < 0 && errno != ECONNREFUSED) {
            throw std::runtime_error("send failed");
        }
    }
    // Whether the target refused the datagram (waits up to 10 s for the refusal).
    bool refused() const {
        char byte = 0;
        return ::recv(fd_, &byte, 1, 0) < 0 && errno == ECONNREFUSED;
    }

  private:
    int fd_;
};

struct BindCase {
    const char* name;
    const char* bind_address;
    const char* sent_to;
    bool reaches;
    friend void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }
};

class UdpBind : public testing::TestWithParam<BindCase> {};

TEST_P(UdpBind, TheReceiverIsReachableOnlyWhereItIsBound) {
    const auto server = UDPServer::create(GetParam().bind_address, 0);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->bind_address(), GetParam().bind_address);
    ConnectedSender sender(GetParam().sent_to, server->getName());
    sender.send("+UUDF:probe\r\n");
    if (GetParam().reaches) {
        // The patient read: the datagram is already there over loopback.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        qelvar_udp::Datagram datagram;
        while (!datagram.second && std::chrono::steady_clock::now() < deadline) {
            datagram = server->readline();
        }
        EXPECT_EQ(datagram.first, "+UUDF:probe\r\n");
    } else {
        EXPECT_TRUE(sender.refused());
        EXPECT_EQ(server->readline(), qelvar_udp::Datagram{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, UdpBind,
    testing::Values(BindCase{"LoopbackOnlyHearsLoopback", "127.0.0.1", "127.0.0.1", true},
                    BindCase{"LoopbackOnlyIgnoresOtherAddress", "127.0.0.1", "127.0.0.2", false},
                    BindCase{"OtherAddressIgnoresLoopback", "127.0.0.2", "127.0.0.1", false},
                    BindCase{"EveryInterfaceHearsLoopback", "0.0.0.0", "127.0.0.1", true},
                    BindCase{"EveryInterfaceHearsOtherAddress", "0.0.0.0", "127.0.0.2", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedAddressCase {
    const char* name;
    const char* address;
    friend void PrintTo(const RefusedAddressCase& c, std::ostream* os) { *os << c.name; }
};

class UdpBindRefused : public testing::TestWithParam<RefusedAddressCase> {};

TEST_P(UdpBindRefused, PrintsTheAddressAndReportsFailure) {
    testing::internal::CaptureStdout();
    const auto server = UDPServer::create(GetParam().address, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server, nullptr);
    const std::string expected =
        std::string("Could not start UDP server ('") + GetParam().address + "', 0) ";
    EXPECT_EQ(printed.substr(0, expected.size()), expected);
    EXPECT_GT(printed.size(), expected.size() + 1);  // the reason follows
}

INSTANTIATE_TEST_SUITE_P(Addresses, UdpBindRefused,
                         testing::Values(RefusedAddressCase{"Empty", ""},
                                         RefusedAddressCase{"HostName", "localhost"},
                                         RefusedAddressCase{"OctetTooLarge", "127.0.0.256"},
                                         RefusedAddressCase{"ShortForm", "127.1"},
                                         RefusedAddressCase{"Ipv6", "::1"},
                                         // Documentation range: no interface of this host holds it.
                                         RefusedAddressCase{"NotLocal", "192.0.2.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
