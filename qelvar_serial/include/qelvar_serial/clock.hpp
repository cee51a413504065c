#pragma once
// The monotonic time source of the AT channel's deadlines and guard waits, behind an interface so
// that tests can run the time-outs on a fake clock instead of sleeping.

#include <chrono>
#include <memory>

namespace qelvar_serial {

class Clock {
  public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(duration how_long) = 0;
};

// The process-wide clock backed by std::chrono::steady_clock and std::this_thread::sleep_for.
std::shared_ptr<Clock> real_clock();

}  // namespace qelvar_serial
