#pragma once
// The cadence of a stream's regular ticks: each is due one period after the previous one was due,
// not after it ran, so the time a tick takes (a thousand tags' message made, its write begun) does
// not stretch every period and the stream keeps its ten messages a second. A tick run later than
// a whole period skips the ticks it missed instead of running them in a burst.

#include <chrono>

namespace app {

inline std::chrono::steady_clock::time_point next_regular_tick(
    std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point now,
    std::chrono::steady_clock::duration period) {
    auto next = due + period;
    if (next <= now) next += ((now - next) / period + 1) * period;
    return next;
}

}  // namespace app
