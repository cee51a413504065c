#pragma once
// Failures of a serial stream. They are not caught inside the library: callers treat any of them
// as "no usable device on this port" (probe) or print them and go on (reading loop).

#include <stdexcept>
#include <string>

namespace qelvar_serial {

// Any failure of a serial stream: the port cannot be opened or configured, a system call failed.
class SerialError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The device disappeared (USB adaptor unplugged, pty peer gone): hang-up, EIO or end of file.
class PortGone : public SerialError {
  public:
    using SerialError::SerialError;
};

// A write or flush could not finish within the write time-out, typically because the device
// does not grant CTS while RTS/CTS flow control is on.
class WriteTimeout : public SerialError {
  public:
    using SerialError::SerialError;
};

// The stream was used after close().
class PortNotOpen : public SerialError {
  public:
    using SerialError::SerialError;
};

}  // namespace qelvar_serial
