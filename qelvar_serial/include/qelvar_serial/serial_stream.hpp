#pragma once
// The serial port as the AT channel sees it: a byte stream with a read time-out and a bounded
// write. Platform implementations (POSIX termios now) and test fakes derive from SerialStream.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvar_serial {

// How a port is opened. The defaults are the "default settings" of port enumeration.
struct SerialSettings {
    int baud_rate = 9600;  // 8 data bits, no parity, 1 stop bit always
    bool rtscts = false;   // RTS/CTS hardware flow control
    // A read returns what has arrived when this much time, counted from the start of the
    // call, has passed. Zero: return only what is already pending.
    std::chrono::nanoseconds read_timeout{0};
    // Bound on write() and flush(); no value: wait as long as the device needs.
    std::optional<std::chrono::nanoseconds> write_timeout;
};

// Bytes travel as std::string (8-bit, not necessarily UTF-8).
// Every operation except port(), is_open() and close() throws PortNotOpen after close(), and
// any of them may throw PortGone or SerialError. One user at a time: no internal locking.
class SerialStream {
  public:
    virtual ~SerialStream() = default;
    SerialStream() = default;
    SerialStream(const SerialStream&) = delete;
    SerialStream& operator=(const SerialStream&) = delete;

    // The name the port was opened by (device path or COM name).
    virtual std::string port() const = 0;

    // Writes all of `bytes`; throws WriteTimeout when the write time-out ran out first.
    virtual std::size_t write(std::string_view bytes) = 0;
    // Waits until the written bytes have left the output queue (bounded by the write time-out).
    virtual void flush() = 0;

    // Up to `size` bytes; fewer or none when the read time-out ran out.
    virtual std::string read(std::size_t size) = 0;
    // Bytes up to and including the first LF, or whatever arrived when the read time-out ran
    // out (then without LF, possibly empty). Bytes after the LF stay for the next read.
    virtual std::string readline() = 0;
    // Lines until a read time-out: every complete line, then the partial one, if any.
    virtual std::vector<std::string> readlines();
    // Bytes that can be read at once without waiting.
    virtual std::size_t in_waiting() = 0;

    // Discards input that has arrived but was not read yet.
    virtual void reset_input() = 0;
    // Discards output that was written but not sent yet.
    virtual void reset_output() = 0;

    // Releases the port; a second call does nothing.
    virtual void close() = 0;
    virtual bool is_open() const = 0;
};

}  // namespace qelvar_serial
