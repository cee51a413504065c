#pragma once
// A clock that always reads the same instant, so that the simulator's report lines are the same
// on every run.

#include <cstdint>

namespace anchorsim_test {

inline std::int64_t fixed_time() {
    return 1700000000000;
}

}  // namespace anchorsim_test
