// The deadline helper that the serial stream and the UDP receiver wait with.
#include <poll_deadline/remaining_until.hpp>

#include <chrono>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

TEST(RemainingUntil, RoundsUpToWholeMicrosecondsAndStopsAtZero) {
    struct Case {
        steady_clock::duration left;
        time_t seconds;
        long nanoseconds;
    };
    const Case cases[] = {
        {-5s, 0, 0},       // long past
        {0ns, 0, 0},       // due now
        {1ns, 0, 1000},    // a sliver still waits a whole microsecond
        {999ns, 0, 1000},  //
        {1001ns, 0, 2000},
        {1500ms, 1, 500000000},    // exact values stay exact
        {2s + 999999001ns, 3, 0},  // rounding up carries into the seconds
    };
    const auto now = steady_clock::now();
    for (const auto& c : cases) {
        const timespec wait = poll_deadline::remaining_until(now + c.left, now);
        EXPECT_EQ(wait.tv_sec, c.seconds) << c.left.count() << " ns left";
        EXPECT_EQ(wait.tv_nsec, c.nanoseconds) << c.left.count() << " ns left";
    }
}

}  // namespace
