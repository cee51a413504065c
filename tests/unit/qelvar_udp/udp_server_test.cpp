// The report receiver on 127.0.0.1 traffic.
#include "udp_sender.hpp"

#include <qelvar_udp/get_ip.hpp>
#include <qelvar_udp/udp_server.hpp>

#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace {

using qelvar_udp::SenderAddress;
using qelvar_udp::UDPServer;
using qelvar_udp_test::next_datagram;
using qelvar_udp_test::UdpSender;

constexpr const char* kReport =
    "+UUDF:CCF9578E0D8A,-42,20,-10,0,37,\"02F1A70A0B0C\",\"\",15989,0\r\n";

std::unique_ptr<UDPServer> any_port_server(
    std::size_t buffer_size = UDPServer::kDefaultBufferSize) {
    auto server = UDPServer::create(0, buffer_size);
    if (!server) throw std::runtime_error("no receiver on a system-chosen port");
    return server;
}

TEST(UdpServer, WithoutTrafficReadlineGivesNothing) {
    auto server = any_port_server();
    EXPECT_EQ(server->readline(), qelvar_udp::Datagram{});
}

TEST(UdpServer, BackToBackDatagramsComeOnePerCallWithTheirSender) {
    auto server = any_port_server();
    UdpSender sender;
    sender.send(kReport, server->getName());
    sender.send("+UUDF:second\r\n", server->getName());

    const SenderAddress from{"127.0.0.1", sender.port()};
    EXPECT_EQ(next_datagram(*server), (qelvar_udp::Datagram{kReport, from}));
    EXPECT_EQ(next_datagram(*server), (qelvar_udp::Datagram{"+UUDF:second\r\n", from}));
}

struct SizeCase {
    std::size_t size;
    bool delivered;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.size; }
};

class UdpServerOversize : public testing::TestWithParam<SizeCase> {};

TEST_P(UdpServerOversize, ADatagramLongerThanTheBufferIsDroppedWholeAndTheNextOneComes) {
    constexpr std::size_t kBuffer = 16;
    auto server = any_port_server(kBuffer);
    UdpSender sender;
    const std::string payload(GetParam().size, 'p');
    sender.send(payload, server->getName());
    sender.send("end", server->getName());

    std::vector<std::string> received;
    while (received.empty() || received.back() != "end") {
        auto datagram = next_datagram(*server);
        ASSERT_TRUE(datagram.has_value());
        received.push_back(datagram->first);
    }
    const auto expected = GetParam().delivered ? std::vector<std::string>{payload, "end"}
                                               : std::vector<std::string>{"end"};
    EXPECT_EQ(received, expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UdpServerOversize,
                         testing::Values(SizeCase{1, true}, SizeCase{15, true}, SizeCase{16, true},
                                         SizeCase{17, false}, SizeCase{4000, false}),
                         [](const auto& info) {
                             return "Bytes" + std::to_string(info.param.size);
                         });

TEST(UdpServer, GetNameIsThePortListenedOnAsANumber) {
    auto server = any_port_server();
    static_assert(std::is_same_v<decltype(server->getName()), int>);
    EXPECT_GT(server->getName(), 0);
    UdpSender sender;
    sender.send("ping", server->getName());
    ASSERT_TRUE(next_datagram(*server).has_value());
}

TEST(UdpServer, CloseTwiceIsHarmlessAndLaterReadsAreRefused) {
    auto server = any_port_server();
    EXPECT_TRUE(server->running());
    server->close();
    EXPECT_FALSE(server->running());
    EXPECT_NO_THROW(server->close());
    EXPECT_THROW(server->readline(), std::system_error);
}

TEST(UdpServer, ClosingReleasesThePort) {
    auto server = any_port_server();
    const int port = server->getName();
    server->close();
    testing::internal::CaptureStdout();
    auto again = UDPServer::create(port);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Another program may have taken the port meanwhile; then only the message is checked.
    if (again) {
        EXPECT_EQ(again->getName(), port);
    } else {
        EXPECT_NE(printed.find("Could not start UDP server"), std::string::npos);
    }
}

TEST(UdpServer, CommandSendsNothingAndAnswersZero) {
    auto server = any_port_server();
    auto anchor = any_port_server();
    EXPECT_EQ(server->command("AT+UDFENABLE=1", {"127.0.0.1", anchor->getName()}), 0);
    UdpSender sender;
    sender.send("marker", anchor->getName());
    // The first datagram the "anchor" sees is the marker: the command sent nothing before it.
    const auto first = next_datagram(*anchor);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->first, "marker");
}

struct BindFailureCase {
    const char* name;
    bool port_in_use;
    int port;  // when not in use
    friend void PrintTo(const BindFailureCase& c, std::ostream* os) { *os << c.name; }
};

class UdpServerBindFailure : public testing::TestWithParam<BindFailureCase> {};

TEST_P(UdpServerBindFailure, PrintsTheAddressAndReportsFailure) {
    std::unique_ptr<UDPServer> holder;
    int port = GetParam().port;
    if (GetParam().port_in_use) {
        holder = any_port_server();
        port = holder->getName();
    }
    testing::internal::CaptureStdout();
    const auto server = UDPServer::create(port);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server, nullptr);
    const std::string expected =
        "Could not start UDP server ('0.0.0.0', " + std::to_string(port) + ") ";
    EXPECT_EQ(printed.substr(0, expected.size()), expected);
    EXPECT_GT(printed.size(), expected.size() + 1);  // the error follows
    if (holder) {
        EXPECT_TRUE(holder->running());
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, UdpServerBindFailure,
                         testing::Values(BindFailureCase{"InUse", true, 0},
                                         BindFailureCase{"AboveRange", false, 65536},
                                         BindFailureCase{"Negative", false, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GetIp, AnswersDottedIpv4Text) {
    const std::string ip = qelvar_udp::get_ip();
    in_addr parsed{};
    EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &parsed), 1) << ip;
}

}  // namespace
