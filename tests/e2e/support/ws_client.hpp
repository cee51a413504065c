#pragma once
// A small blocking websocket client for the tests, on a raw TCP socket to 127.0.0.1: the opening
// handshake, reading the server's (unmasked) frames, and a masked close.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace e2e {

struct ws_frame {
    int opcode = 0;  // 1 text, 2 binary, 8 close, 9 ping, 10 pong
    std::string payload;
};

class ws_client {
  public:
    // Connects and upgrades `path`. Throws std::runtime_error when the server does not answer 101.
    ws_client(std::uint16_t port, const std::string& path);
    ~ws_client();
    ws_client(const ws_client&) = delete;
    ws_client& operator=(const ws_client&) = delete;

    // The next frame, or nothing when none came within `timeout` or the connection ended.
    std::optional<ws_frame> read_frame(std::chrono::milliseconds timeout);
    // The next text message, skipping other frames; nothing as read_frame.
    std::optional<std::string> read_text(std::chrono::milliseconds timeout);

    // True once the connection ended (the peer closed it or it failed).
    bool ended() const { return ended_; }

    void send_text(const std::string& text);
    // Sends a close frame (status 1000).
    void close();

  private:
    void send_frame(int opcode, const std::string& payload);
    bool fill(std::size_t count, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool ended_ = false;
    std::string buffer_;
};

}  // namespace e2e
