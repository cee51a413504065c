#pragma once
// Sockets to 127.0.0.1, where every end-to-end test and benchmark sends its traffic.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace e2e {

// The address 127.0.0.1:port.
sockaddr_in loopback_address(std::uint16_t port);

// A close-on-exec socket of `type` (SOCK_STREAM or SOCK_DGRAM) connected to 127.0.0.1:port, with
// its receive buffer set to `receive_buffer` bytes first when that is positive. The caller closes
// it. Throws std::runtime_error when the socket cannot be made or connected.
int connect_loopback(std::uint16_t port, int type = SOCK_STREAM, int receive_buffer = 0);

}  // namespace e2e
