#include "ws_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "loopback_socket.hpp"

namespace e2e {
namespace {

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("websocket send failed");
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

ws_client::ws_client(std::uint16_t port, const std::string& path) : fd_(connect_loopback(port)) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    send_all(fd_, "GET " + path + " HTTP/1.1\r\nHost: " + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\nOrigin: http://" +
                      host + "\r\n\r\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::size_t end = std::string::npos;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(buffer_.size() + 1, deadline)) {
            ::close(fd_);
            throw std::runtime_error("no websocket handshake answer");
        }
    }
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    if (head.rfind("HTTP/1.1 101", 0) != 0) {
        ::close(fd_);
        throw std::runtime_error("websocket upgrade refused: " + head.substr(0, head.find('\r')));
    }
}

ws_client::~ws_client() {
    if (fd_ >= 0) ::close(fd_);
}

bool ws_client::fill(std::size_t count, std::chrono::steady_clock::time_point deadline) {
    char chunk[65536];
    while (buffer_.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watch{fd_, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<ws_frame> ws_client::read_frame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!fill(2, deadline)) return std::nullopt;
    const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
    std::size_t header = 2;
    std::uint64_t length = byte(1) & 0x7F;
    if (length == 126) {
        if (!fill(4, deadline)) return std::nullopt;
        length = (std::uint64_t{byte(2)} << 8) | byte(3);
        header = 4;
    } else if (length == 127) {
        if (!fill(10, deadline)) return std::nullopt;
        length = 0;
        for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
        header = 10;
    }
    if (!fill(header + length, deadline)) return std::nullopt;
    ws_frame frame{byte(0) & 0x0F, buffer_.substr(header, length)};
    buffer_.erase(0, header + length);
    return frame;
}

std::optional<std::string> ws_client::read_text(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto frame = read_frame(left);
        if (!frame || frame->opcode == 8) return std::nullopt;
        if (frame->opcode == 1) return frame->payload;
    }
}

void ws_client::send_frame(int opcode, const std::string& payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xFF));
    }
    std::random_device random;
    char mask[4];
    for (auto& m : mask) m = static_cast<char>(random() & 0xFF);
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(payload[i] ^ mask[i % 4]);
    send_all(fd_, frame);
}

void ws_client::send_text(const std::string& text) {
    send_frame(1, text);
}

void ws_client::close() {
    send_frame(8, std::string("\x03\xe8", 2));
}

}  // namespace e2e
