#include <anchorsim/fake_tag.hpp>
#include <anchorsim/tag_loop.hpp>

#include <chrono>

#include <gtest/gtest.h>
#include <test_support/fake_clock.hpp>

#include "captured_log.hpp"

namespace {

using anchorsim::FakeTag;

TEST(FakeTag, StartsWhereToldWithStepsPerUpdate) {
    const FakeTag tag(1, 0.25, 0.75, 0, 0.1, 0.01, 0.0);
    EXPECT_EQ(tag.mac, "FACE00000001");
    EXPECT_DOUBLE_EQ(tag.speed_x, 0.0025);
    EXPECT_DOUBLE_EQ(tag.speed_y, 0.00025);
    EXPECT_EQ(tag.speed_text(), "Tag FACE00000001: Normalized speed: (0.0025, 0.00025, 0.0)");
    EXPECT_EQ(tag.csv_row(), "FACE00000001,0.25,0.75,0.0");
}

struct BounceCase {
    const char* name;
    double position;
    double speed;  // per second; the step is a fortieth of it
    double after_one;
    double step_after_one;
    double after_two;
};

TEST(FakeTag, BouncesOffTheWallsOfTheUnitSquare) {
    // Steps of 0.25 keep the arithmetic exact, so the walls are hit exactly.
    const BounceCase cases[] = {
        {"inside", 0.25, 10, 0.5, 0.25, 0.75},
        // A step past 1 is not taken; the reversed step brings the tag back inside.
        {"past one", 0.875, 10, 0.875, -0.25, 0.625},
        {"past zero", 0.125, -10, 0.125, 0.25, 0.375},
        // Landing exactly on a wall is inside; the step after it bounces.
        {"onto one", 0.75, 10, 1.0, 0.25, 1.0},
        {"onto zero", 0.25, -10, 0.0, -0.25, 0.0},
        {"still", 0.3, 0.0, 0.3, 0.0, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same case on every axis: each bounces on its own.
        FakeTag tag(1, c.position, c.position, c.position, c.speed, c.speed, c.speed);
        tag.update();
        for (double value : {tag.x, tag.y, tag.z}) EXPECT_EQ(value, c.after_one);
        for (double step : {tag.speed_x, tag.speed_y, tag.speed_z}) {
            EXPECT_EQ(step, c.step_after_one);
        }
        tag.update();
        for (double value : {tag.x, tag.y, tag.z}) EXPECT_EQ(value, c.after_two);
    }
}

TEST(FakeTag, StaysInsideOverManyUpdates) {
    FakeTag tag(1, 0.25, 0.75, 0, 0.1, 0.01, 0.0);
    for (int i = 0; i < 100000; ++i) {
        tag.update();
        ASSERT_GE(tag.x, 0.0);
        ASSERT_LE(tag.x, 1.0);
        ASSERT_GE(tag.y, 0.0);
        ASSERT_LE(tag.y, 1.0);
        ASSERT_EQ(tag.z, 0.0);
    }
}

TEST(TagLoop, MovesTheTagEachPeriodAndLogsItsRow) {
    anchorsim::TagList tags;
    tags.tags.push_back(std::make_unique<FakeTag>(1, 0.25, 0.75, 0, 0.1, 0.01, 0.0));
    FakeTag& tag = *tags.tags[0];
    test_support::FakeClock clock;
    anchorsim_test::CapturedLog rows{"taglog"};
    int updates = 0;
    anchorsim::run_tag_loop(tag, tags, rows.logger(), clock, [&] { return updates++ == 3; });
    EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(75));
    const auto logged = rows.messages("info");
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[0], "FACE00000001,0.25,0.75,0.0");
    EXPECT_EQ(logged[2], tag.csv_row());
    EXPECT_DOUBLE_EQ(tag.x, 0.2575);
}

}  // namespace
