#pragma once
// A blocking websocket client for the tests, on a raw socket to 127.0.0.1: the handshake, reading
// the server's (unmasked) frames and a masked close. Every read waits at most the given time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace ws_test {

struct frame {
    int opcode = 0;  // 1 text, 8 close
    std::string payload;
};

class client {
  public:
    client(std::uint16_t port, const std::string& path) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            throw std::runtime_error("websocket connect failed");
        }
        write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    }
    ~client() { ::close(fd_); }
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // The status line of the handshake answer ("HTTP/1.1 101 ..."), empty when none came.
    std::string handshake(std::chrono::milliseconds timeout) {
        while (buffer_.find("\r\n\r\n") == std::string::npos) {
            if (!fill(timeout)) return {};
        }
        const auto header_end = buffer_.find("\r\n\r\n");
        std::string head = buffer_.substr(0, header_end);
        buffer_.erase(0, header_end + 4);
        return head.substr(0, head.find("\r\n"));
    }

    // The next frame; nothing when the connection ended or `timeout` passed without one.
    std::optional<frame> next(std::chrono::milliseconds timeout) {
        for (;;) {
            if (auto taken = take_frame()) return taken;
            if (!fill(timeout)) return std::nullopt;
        }
    }

    // True when the peer closed the TCP connection within `timeout` (pending frames are skipped).
    bool closed_within(std::chrono::milliseconds timeout) {
        buffer_.clear();
        while (fill(timeout)) buffer_.clear();
        return eof_;
    }

    void send_close() {
        const unsigned char frame[6] = {0x88, 0x80, 0x01, 0x02, 0x03, 0x04};
        write(std::string(reinterpret_cast<const char*>(frame), sizeof frame));
    }

    // One masked text frame of at most 125 bytes, as a browser sends it.
    void send_text(const std::string& text) { write(text_frame(text)); }
    // Several at once, in one write.
    void send_texts(const std::string& text, int count) {
        std::string frames;
        for (int i = 0; i < count; ++i) frames += text_frame(text);
        write(frames);
    }

  private:
    static std::string text_frame(const std::string& text) {
        const unsigned char mask[4] = {0x01, 0x02, 0x03, 0x04};
        std::string frame{'\x81', static_cast<char>(0x80 | (text.size() & 0x7F))};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < text.size(); ++i)
            frame += static_cast<char>(text[i] ^ mask[i % 4]);
        return frame;
    }

    void write(const std::string& bytes) {
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("websocket write failed");
        }
    }

    bool fill(std::chrono::milliseconds timeout) {
        pollfd wanted{fd_, POLLIN, 0};
        if (::poll(&wanted, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
    }

    std::optional<frame> take_frame() {
        if (buffer_.size() < 2) return std::nullopt;
        const auto byte = [this](std::size_t i) { return static_cast<unsigned char>(buffer_[i]); };
        std::size_t length = byte(1) & 0x7F;
        std::size_t offset = 2;
        if (length == 126) {
            if (buffer_.size() < 4) return std::nullopt;
            length = (std::size_t{byte(2)} << 8) | byte(3);
            offset = 4;
        } else if (length == 127) {
            if (buffer_.size() < 10) return std::nullopt;
            length = 0;
            for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
            offset = 10;
        }
        if (buffer_.size() < offset + length) return std::nullopt;
        frame taken{byte(0) & 0x0F, buffer_.substr(offset, length)};
        buffer_.erase(0, offset + length);
        return taken;
    }

    int fd_;
    std::string buffer_;
    bool eof_ = false;
};

}  // namespace ws_test
