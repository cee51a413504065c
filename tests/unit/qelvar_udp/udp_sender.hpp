#pragma once
// Test helpers: a datagram sender on 127.0.0.1, and a patient read from a receiver.

#include <qelvar_udp/udp_server.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelvar_udp_test {

class UdpSender {
  public:
    UdpSender() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in local = loopback(0);
        socklen_t length = sizeof local;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            ::close(fd_);
            throw std::runtime_error("bind failed");
        }
        port_ = ntohs(local.sin_port);
    }
    ~UdpSender() { ::close(fd_); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    void send(const std::string& bytes, int port) const {
        const sockaddr_in target = loopback(port);
        if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("sendto failed");
        }
    }
    int port() const { return port_; }

  private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    int fd_;
    int port_ = 0;
};

// Calls readline until a datagram comes, for at most `limit`.
inline std::optional<qelvar_udp::Datagram> next_datagram(
    qelvar_udp::UDPServer& server, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto datagram = server.readline();
        if (datagram.second) return datagram;
    }
    return std::nullopt;
}

}  // namespace qelvar_udp_test
