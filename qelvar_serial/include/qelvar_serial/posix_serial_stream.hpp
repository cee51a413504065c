#pragma once
// A serial port on a POSIX system (termios), also usable on pseudo-terminals.
//
// The port is opened non-blocking and raw, 8N1, with the settings' baud rate and RTS/CTS, and
// held exclusively: flock(LOCK_EX | LOCK_NB) keeps out every other opener that also locks (root
// included, and a second open within this process), TIOCEXCL keeps out other non-root openers.
// Time-outs are served with ppoll(): VTIME counts tenths of a second and cannot do 1 ms.

#include <qelvar_serial/serial_stream.hpp>

#include <chrono>
#include <string>

namespace qelvar_serial {

class PosixSerialStream final : public SerialStream {
  public:
    // Throws SerialError when the port cannot be opened, is held elsewhere, is not a terminal,
    // or does not take the settings (an unsupported baud rate, for instance).
    PosixSerialStream(std::string port, const SerialSettings& settings);
    ~PosixSerialStream() override;

    std::string port() const override { return port_; }
    std::size_t write(std::string_view bytes) override;
    void flush() override;
    std::string read(std::size_t size) override;
    std::string readline() override;
    std::size_t in_waiting() override;
    void reset_input() override;
    void reset_output() override;
    void close() override;
    bool is_open() const override { return fd_ >= 0; }

  private:
    using Deadline = std::chrono::steady_clock::time_point;

    void require_open() const;
    // Waits for input until `deadline` and appends what arrived to pending_; false on time-out.
    bool receive_until(Deadline deadline);
    // Waits until the port takes output; throws WriteTimeout at `deadline` (none: no limit).
    void wait_writable(const std::optional<Deadline>& deadline);
    std::optional<Deadline> write_deadline() const;
    std::string take(std::size_t count);

    std::string port_;
    SerialSettings settings_;
    int fd_ = -1;
    // Bytes read from the port but not handed out yet (the rest of a chunk after a line end).
    std::string pending_;
};

}  // namespace qelvar_serial
