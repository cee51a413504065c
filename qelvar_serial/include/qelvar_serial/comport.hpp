#pragma once
// Enumeration of the serial ports that can be opened right now.

#include <string>
#include <vector>

namespace qelvar_serial::comport {

// Name of the environment variable that replaces the platform's candidate ports: one or more
// glob patterns separated by ":" (for example the links of socat pty pairs in tests).
inline constexpr const char* kPortsVariable = "AOA_SERIAL_PORTS";

// The candidates that open: Linux "/dev/tty[A-Za-z]*", macOS "/dev/tty.*", Windows COM1..COM256,
// or the matches of AOA_SERIAL_PORTS. Each candidate is opened with default settings and closed
// at once; a port held by this process (or locked by another) fails to open and is left out.
// Order: candidate order, glob matches sorted per pattern, a name listed once.
// Throws SerialError("Unsupported platform") on other systems unless AOA_SERIAL_PORTS is set.
std::vector<std::string> serial_ports();

}  // namespace qelvar_serial::comport
