#include <qelvar_udp/get_ip.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qelvar_udp {

std::string get_ip() {
    constexpr const char* kFallback = "127.0.0.1";
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return kFallback;

    // Connecting a datagram socket only picks the outgoing interface by the routing table; no
    // packet leaves the host. The address need not exist.
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(1);
    std::string answer = kFallback;
    if (::inet_pton(AF_INET, "10.255.255.255", &target.sin_addr) == 1 &&
        ::connect(sock, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        char text[INET_ADDRSTRLEN] = {};
        if (::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr) {
            answer = text;
        }
    }
    ::close(sock);
    return answer;
}

}  // namespace qelvar_udp
