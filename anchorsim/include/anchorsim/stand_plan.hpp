#pragma once
// A tag that stands at given points in turn (--stand, --dwell) before it walks on from the last
// one: the tag loop asks the plan where the tag is at each update. The program log names each
// stand with its wall-clock times, which is the truth a calibration needs.

#include <anchorsim/calibration_options.hpp>
#include <anchorsim/fake_tag.hpp>

#include <cstdint>
#include <functional>

#include <spdlog/logger.h>

namespace anchorsim {

class StandPlan {
  public:
    using MillisClock = std::int64_t (*)();
    StandPlan(StandSettings settings, spdlog::logger& log, MillisClock now = nullptr);

    // Places `tag` at the current point and returns true while the plan lasts; after the last
    // point's dwell it returns false (once the tag stands at its last point) for good.
    bool place(FakeTag& tag);

  private:
    StandSettings settings_;
    spdlog::logger& log_;
    MillisClock now_;
    std::size_t index_ = 0;
    std::int64_t since_ms_ = -1;
};

}  // namespace anchorsim
