#pragma once
// A raw TCP connection to the server on 127.0.0.1 for clients that misbehave: bytes out as given,
// an optional websocket upgrade, and a wait for the server to close the connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ws_e2e {

// The opening handshake of "path" as a browser on the server's own page sends it.
std::string upgrade_request(std::uint16_t port, const std::string& path);

// A client frame header (masked, mask bytes zero) that declares `length` payload bytes.
std::string frame_header(std::uint8_t first_byte, std::uint64_t length);

class raw_socket {
  public:
    // Connects; `receive_buffer` > 0 sets SO_RCVBUF first (a small window makes a slow reader).
    // Throws std::runtime_error when the connection fails.
    explicit raw_socket(std::uint16_t port, int receive_buffer = 0);
    ~raw_socket();
    raw_socket(raw_socket&& other) noexcept;
    raw_socket& operator=(raw_socket&&) = delete;
    raw_socket(const raw_socket&) = delete;

    // The client side's port.
    std::uint16_t local_port() const;

    // Sends all of `bytes`; false when the connection is gone.
    bool send(const std::string& bytes);
    // Sends the handshake of `path` and reads the answer's head; true on 101.
    bool upgrade(std::uint16_t port, const std::string& path);
    // The status line of the last upgrade's answer ("" when none came).
    const std::string& answer_line() const { return answer_line_; }

    // Reads and drops what comes until the server ends the connection; true when it did within
    // `timeout`. The status of a close frame seen on the way is kept (close_status()).
    bool wait_until_closed(std::chrono::milliseconds timeout);
    std::optional<int> close_status() const { return close_status_; }

  private:
    int fd_ = -1;
    std::string pending_;  // bytes after the handshake answer, not yet parsed as frames
    std::optional<int> close_status_;
    std::string answer_line_;
};

}  // namespace ws_e2e
