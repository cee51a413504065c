#include <qelvar_serial/serial_port.hpp>

#include <qelvar_serial/serial_error.hpp>

#if defined(__unix__) || defined(__APPLE__)
#include <qelvar_serial/posix_serial_stream.hpp>
#endif

namespace qelvar_serial {

std::unique_ptr<SerialStream> open_serial_port(const std::string& port,
                                               const SerialSettings& settings) {
#if defined(__unix__) || defined(__APPLE__)
    return std::make_unique<PosixSerialStream>(port, settings);
#else
    (void)settings;
    throw SerialError("no serial stream for this platform yet: " + port);
#endif
}

}  // namespace qelvar_serial
