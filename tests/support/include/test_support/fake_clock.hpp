#pragma once
// A clock that moves only when told to: by sleep_for, or by a fake stream that "waits".

#include <qelvar_serial/clock.hpp>

namespace test_support {

class FakeClock final : public qelvar_serial::Clock {
  public:
    time_point now() override { return now_; }
    void sleep_for(duration how_long) override { now_ += how_long; }
    void advance_to(time_point when) {
        if (when > now_) now_ = when;
    }
    // Time passed since the clock was made.
    duration elapsed() const { return now_ - time_point{}; }

  private:
    time_point now_{};
};

}  // namespace test_support
