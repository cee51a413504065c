#pragma once
// The host's own primary IPv4 address, as the routing table would pick it for outside traffic.

#include <string>

namespace qelvar_udp {

// Dotted IPv4 text; "127.0.0.1" when the host has no usable route. Sends nothing: it only
// connects a throw-away datagram socket and reads the local address the system chose.
std::string get_ip();

}  // namespace qelvar_udp
