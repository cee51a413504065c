#pragma once
// The time left until a steady-clock deadline as a ppoll() time-out. Rounded up to whole
// microseconds, so that a wait never ends before its deadline; zero once the deadline has passed.

#include <time.h>

#include <chrono>

namespace poll_deadline {

inline timespec remaining_until(
    std::chrono::steady_clock::time_point deadline,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
    const auto left = deadline - now;
    if (left <= std::chrono::steady_clock::duration::zero()) return timespec{0, 0};
    const auto micros = std::chrono::ceil<std::chrono::microseconds>(left).count();
    return timespec{static_cast<time_t>(micros / 1000000),
                    static_cast<long>(micros % 1000000) * 1000};
}

}  // namespace poll_deadline
