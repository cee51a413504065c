// "udp_bind_address" against the real server: bound to 127.0.0.1, the receiver hears reports sent
// there and is not reachable on 127.0.0.2 (loopback as well); an address that is none is refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "anchor_server.hpp"

namespace anchor_e2e {
namespace {

using nlohmann::ordered_json;

ordered_json config_bound_to(const std::string& address) {
    ordered_json config = e2e::serial_link_config();
    config["udp_bind_address"] = address;
    return config;
}

// Whether a datagram to host:port comes back refused (ICMP port unreachable, which a connected
// socket hears as ECONNREFUSED on its next receive). Waits up to 10 s for the refusal.
bool refused(const char* host, int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host, &target.sin_addr);
    timeval wait{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bool was_refused = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        const std::string probe = "+UUDF:probe\r\n";
        (void)::send(fd, probe.data(), probe.size(), 0);
        char byte = 0;
        was_refused = ::recv(fd, &byte, 1, 0) < 0 && errno == ECONNREFUSED;
    }
    ::close(fd);
    return was_refused;
}

ordered_json select_udp(e2e::server_process& server, int port) {
    return ordered_json::parse(
        server.post_json("/api/udp", ordered_json{{"port", std::to_string(port)}}.dump()).body);
}

TEST(UdpBindAddress, BoundToLoopbackTheReceiverIsNotReachableOnAnotherAddress) {
    anchor_server fixture({}, config_bound_to("127.0.0.1"));
    auto& server = fixture.server();
    const int port = e2e::free_udp_port();
    ASSERT_EQ(select_udp(server, port)["success"], true);

    EXPECT_TRUE(refused("127.0.0.2", port));
    // Reports sent to the bound address arrive: the scan finds their anchor.
    report_sender sender(port, {"02F1A70A0B21"});
    const auto scan = ordered_json::parse(server.get("/api/rescan").body);
    ASSERT_EQ(scan["anchors"].size(), 1u) << scan.dump();
    EXPECT_EQ(scan["anchors"][0]["mac"], "02:F1:A7:0A:0B:21");
    EXPECT_EQ(fixture.config_file()["udp_bind_address"], "127.0.0.1");
}

TEST(UdpBindAddress, ByDefaultEveryLocalAddressReachesIt) {
    ordered_json config = e2e::serial_link_config();
    config.erase("udp_bind_address");
    anchor_server fixture({}, config);
    auto& server = fixture.server();
    // A file without the setting gets its default.
    EXPECT_EQ(fixture.config_file()["udp_bind_address"], "0.0.0.0");
    const int port = e2e::free_udp_port();
    ASSERT_EQ(select_udp(server, port)["success"], true);

    // Reports sent to 127.0.0.2 while the scan listens.
    std::atomic<bool> scanning{true};
    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.2", &target.sin_addr);
        const std::string report = anchor_test::report_line("02F1A70A0B22");
        while (scanning) {
            (void)::sendto(fd, report.data(), report.size(), 0,
                           reinterpret_cast<const sockaddr*>(&target), sizeof target);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
    });
    const auto scan = ordered_json::parse(server.get("/api/rescan").body);
    scanning = false;
    sender.join();
    ASSERT_EQ(scan["anchors"].size(), 1u) << scan.dump();
    EXPECT_EQ(scan["anchors"][0]["mac"], "02:F1:A7:0A:0B:22");
}

TEST(UdpBindAddress, AnAddressThatIsNoneIsRefusedAndNoReceiverRuns) {
    anchor_server fixture({}, config_bound_to("192.168.1.300"));
    auto& server = fixture.server();
    const int port = e2e::free_udp_port();
    const auto answer = select_udp(server, port);
    EXPECT_EQ(answer,
              (ordered_json{{"success", false}, {"message", "Could not start UDP server"}}));
    EXPECT_NE(server.output().find("Could not start UDP server ('192.168.1.300', " +
                                   std::to_string(port) + ")"),
              std::string::npos)
        << server.output();
    EXPECT_EQ(ordered_json::parse(server.get("/api/udp").body)["running"], false);
}

}  // namespace
}  // namespace anchor_e2e
