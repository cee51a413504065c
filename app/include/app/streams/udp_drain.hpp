#pragma once
// While direction finding is off nobody reads the UDP receiver, and anchors go on sending: the
// socket's queue would fill (megabytes) and the kernel drop what comes after, and the next client
// would get that stale queue as one burst. The drain throws away what waits, every
// kUdpDrainPeriod, on the link worker, where scans and the switching of direction finding run, so
// it never takes a datagram a scan or the reading loop is waiting for.

#include <chrono>

#include "app/web_application.hpp"

namespace app {

inline constexpr std::chrono::milliseconds kUdpDrainPeriod{200};

// Starts the drain of `web`'s UDP receiver (whichever it is at each turn). io thread timer.
void start_udp_drain(web_application& web);

}  // namespace app
