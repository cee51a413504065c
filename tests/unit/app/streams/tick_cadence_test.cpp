// A stream's regular ticks keep their period whatever a tick takes, and skip what a late one
// missed.
#include "routes/tick_cadence.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(TickCadence, NextTickIsAPeriodAfterTheLastDueOneNotAfterItRan) {
    struct test_case {
        const char* what;
        std::chrono::milliseconds ran_at;  // the tick due at 0 ran then
        std::chrono::milliseconds next;
    };
    const test_case cases[] = {
        {"on time", 0ms, 100ms},
        {"the message took 12 ms: the period does not stretch", 12ms, 100ms},
        {"just before the next was due", 99ms, 100ms},
        {"exactly a period late: that tick is missed", 100ms, 200ms},
        {"two and a half periods late: the missed ones skipped", 250ms, 300ms},
    };
    const std::chrono::steady_clock::time_point due{};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(app::next_regular_tick(due, due + c.ran_at, 100ms), due + c.next);
    }
}

}  // namespace
