#pragma once
// Opens a serial port with the stream class of the platform this program was built for.

#include <qelvar_serial/serial_stream.hpp>

#include <memory>
#include <string>

namespace qelvar_serial {

// Throws SerialError when the port cannot be opened with these settings.
std::unique_ptr<SerialStream> open_serial_port(const std::string& port,
                                               const SerialSettings& settings);

}  // namespace qelvar_serial
