#include "raw_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "loopback_socket.hpp"

namespace ws_e2e {

std::string upgrade_request(std::uint16_t port, const std::string& path) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return "GET " + path + " HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\nOrigin: http://" +
           host + "\r\n\r\n";
}

std::string frame_header(std::uint8_t first_byte, std::uint64_t length) {
    std::string header(1, static_cast<char>(first_byte));
    if (length < 126) {
        header.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
        header.push_back(static_cast<char>(0x80 | 126));
        header.push_back(static_cast<char>(length >> 8));
        header.push_back(static_cast<char>(length & 0xFF));
    } else {
        header.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            header.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
    }
    header.append(4, '\0');  // the mask
    return header;
}

raw_socket::raw_socket(std::uint16_t port, int receive_buffer)
    : fd_(e2e::connect_loopback(port, SOCK_STREAM, receive_buffer)) {}

raw_socket::~raw_socket() {
    if (fd_ >= 0) ::close(fd_);
}

raw_socket::raw_socket(raw_socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      pending_(std::move(other.pending_)),
      close_status_(other.close_status_),
      answer_line_(std::move(other.answer_line_)) {}

std::uint16_t raw_socket::local_port() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool raw_socket::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool raw_socket::upgrade(std::uint16_t port, const std::string& path) {
    if (!send(upgrade_request(port, path))) return false;
    std::string head;
    char byte = 0;
    // Byte by byte, so that nothing after the answer's head is taken from the stream.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        pollfd watch{fd_, POLLIN, 0};
        if (::poll(&watch, 1, 20000) <= 0 || ::recv(fd_, &byte, 1, 0) != 1) return false;
        head.push_back(byte);
    }
    answer_line_ = head.substr(0, head.find("\r\n"));
    return answer_line_.rfind("HTTP/1.1 101", 0) == 0;
}

bool raw_socket::wait_until_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char chunk[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watch{fd_, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return true;
        pending_.append(chunk, static_cast<std::size_t>(n));
        // Server frames are unmasked: look for a close frame and drop whole frames.
        for (;;) {
            if (pending_.size() < 2) break;
            const auto byte = [this](std::size_t i) {
                return static_cast<unsigned char>(pending_[i]);
            };
            std::size_t header = 2;
            std::uint64_t length = byte(1) & 0x7F;
            if (length == 126) {
                if (pending_.size() < 4) break;
                length = (std::uint64_t{byte(2)} << 8) | byte(3);
                header = 4;
            } else if (length == 127) {
                if (pending_.size() < 10) break;
                length = 0;
                for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
                header = 10;
            }
            if (pending_.size() < header + length) break;
            if ((byte(0) & 0x0F) == 8 && length >= 2) {
                close_status_ = (byte(header) << 8) | byte(header + 1);
            }
            pending_.erase(0, header + length);
        }
    }
}

}  // namespace ws_e2e
