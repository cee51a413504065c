#pragma once
// SPA: the AT command channel to one anchor over one serial stream.
//
// Line discipline: a command is one line ended by CR alone; the device answers CR LF lines and
// ends an exchange with "OK" or "ERROR"; unsolicited lines (+UUDF reports, "+STARTUP") may come
// at any time. The channel owns its stream and keeps no other state (no reply buffer, no lock):
// it is for one user at a time. Stream failures (WriteTimeout, PortGone, ...) reach the caller;
// a missing or negative reply is reported as std::nullopt.

#include <qelvar_serial/clock.hpp>
#include <qelvar_serial/serial_stream.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvar_serial {

class SPA {
  public:
    using duration = std::chrono::nanoseconds;

    static constexpr duration kDefaultCommandTimeout = std::chrono::seconds(1);
    static constexpr duration kDefaultStartupTimeout = std::chrono::seconds(10);
    static constexpr duration kDefaultGuardTime = std::chrono::milliseconds(1100);

    // Takes the stream (not null) and discards the input already pending on it.
    // `clock` serves deadlines and guard waits; none: real_clock().
    explicit SPA(std::unique_ptr<SerialStream> stream, std::shared_ptr<Clock> clock = nullptr);

    SerialStream& getStream() { return *stream_; }

    std::string read(std::size_t size = 1);
    // One line with white space (space, tab, CR, LF, VT, FF) stripped at both ends; empty when
    // nothing arrived within the read time-out. A line straddling the time-out comes in pieces.
    std::string readline();
    // All lines until a read time-out, not stripped.
    std::vector<std::string> readlines();
    std::size_t write(std::string_view bytes);
    // The text (UTF-8) followed by one CR, no LF; then flushes.
    void writeline(std::string_view text);

    // One AT exchange: discards pending input, sends the command, and collects the stripped
    // reply lines joined without separators (echo and final "OK" included). Prints
    // "sending: <command>" on standard output, and "ERROR" when no "OK" came. No value when the
    // reply holds no "OK" or the exchange ran past `timeout` (counted after the first read).
    std::optional<std::string> command(std::string_view command_text,
                                       duration timeout = kDefaultCommandTimeout);
    // Reads lines until `expected` has been seen; no value when the time ran out, whether or
    // not the text came.
    std::optional<std::string> waitForResponse(std::string_view expected,
                                               duration timeout = kDefaultCommandTimeout);
    // Reads single bytes until "+STARTUP" has been seen and returns them; no value when the
    // device has not restarted within `timeout`.
    std::optional<std::string> waitForStartup(duration timeout = kDefaultStartupTimeout);

    // Guard time, the escape text without terminator, guard time again. Reads no reply.
    void enterCommandMode(std::string_view escape = "+++", duration guard = kDefaultGuardTime);
    void enterDataMode();
    // Factory reset and power cycle; true when the device reported "+STARTUP" in time.
    bool resetDevice();

    // Wall-clock milliseconds since the Unix epoch, rounded.
    std::int64_t currentMs() const;
    std::string getName() const { return stream_->port(); }
    void close() { stream_->close(); }
    void clear_read_buf() { stream_->reset_input(); }

  private:
    std::unique_ptr<SerialStream> stream_;
    std::shared_ptr<Clock> clock_;
};

}  // namespace qelvar_serial
