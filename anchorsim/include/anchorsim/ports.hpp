#pragma once
// Which serial ports become simulated anchors, and the number each one's addresses are built from.

#include <string>
#include <string_view>
#include <vector>

namespace anchorsim {

// "COM9" on Windows, "/dev/ttyS9" on Linux and Cygwin, "/dev/tty9" on macOS. Throws
// std::runtime_error("Unsupported platform") elsewhere.
std::string serial_port_pattern();

// The pattern occurs in the name and the name is not the pattern itself: COM90 .. COM99 and
// longer names beginning "COM9", never "COM9" or COM19.
bool port_matches(std::string_view name, std::string_view pattern);

// COM91 and /dev/ttyS91 give 91: the name upper-cased with "COM", "/DEV/TTYS" and "/DEV/TTY"
// removed, read as a decimal integer; where that is no integer (a link such as
// /tmp/x/dev/ttyS91), the trailing decimal digits of the name. Throws std::invalid_argument when
// neither gives a number.
int port_number(std::string_view name);

// "No valid comports found in ['COM1', 'COM3']" ([] when the list is empty).
std::string no_ports_message(const std::vector<std::string>& ports);

}  // namespace anchorsim
