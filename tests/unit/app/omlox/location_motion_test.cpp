// What a Location says of a tag's motion and certainty: "course" from the track's velocity or
// the move between lists, turned to north in WGS84; "accuracy" from the track's 95 % circle.
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "app/omlox/location_cache.hpp"
#include "app/omlox/omlox_objects.hpp"
#include "omlox/schema_check.hpp"

namespace {

using nlohmann::json;
using omlox_test::schema_complaint;

TEST(LocationMotion, CourseOfAMoveInThePlan) {
    struct Case {
        double dx, dy, seconds;
        std::optional<double> course;
    };
    const std::vector<Case> cases = {
        {0, 1, 1, 0},
        {1, 0, 1, 90},
        {0, -2, 1, 180},
        {-1, 0, 0.5, 270},
        {1, 1, 1, 45},
        {-1, 1, 1, 315},
        {0.05, 0, 1, std::nullopt},
        {1, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy << " in " << c.seconds << " s");
        const auto course = app::omlox::plan_course(c.dx, c.dy, c.seconds);
        ASSERT_EQ(course.has_value(), c.course.has_value());
        if (course) {
            EXPECT_NEAR(*course, *c.course, 1e-9);
        }
    }
}

app::lean_position_list list_of(std::vector<app::lean_position> positions) {
    return std::make_shared<const std::vector<app::lean_position>>(std::move(positions));
}

tracking::tag_track track(const std::string& tag, double vx, double vy, double accuracy) {
    tracking::tag_track t;
    t.tag = tag;
    t.state.vx = vx;
    t.state.vy = vy;
    t.state.accuracy = accuracy;
    return t;
}

TEST(LocationMotion, TheCacheTakesCourseFromMovesAndTheTrackerAndForgetsOldTracks) {
    app::omlox::location_cache cache;
    cache.update(list_of({{"A", 1, 1, 0, 1000, 3}, {"B", 1, 1, 0, 1000, 3}}));
    EXPECT_FALSE(cache.find("A")->course);
    // A moves 1 m along x in a second; B stands.
    cache.update(list_of({{"A", 2, 1, 0, 2000, 3}, {"B", 1, 1, 0, 2000, 3}}));
    EXPECT_NEAR(*cache.find("A")->course, 90, 1e-9);
    EXPECT_FALSE(cache.find("B")->course);
    EXPECT_FALSE(cache.find("A")->accuracy);

    // The tracker knows A heading along -y and how sure it is.
    cache.update_motion({track("A", 0, -0.5, 0.8)});
    cache.update(list_of({{"A", 2, 1, 0, 2000, 3}, {"B", 1, 1, 0, 2000, 3}}));
    EXPECT_NEAR(*cache.find("A")->course, 180, 1e-9);
    EXPECT_EQ(cache.find("A")->accuracy, 0.8);
    EXPECT_FALSE(cache.find("B")->accuracy);

    // A's track is gone: its accuracy goes with it.
    cache.update_motion({track("B", 0, 0, 1.5)});
    cache.update(list_of({{"A", 2, 1, 0, 2000, 3}, {"B", 1, 1, 0, 2000, 3}}));
    EXPECT_FALSE(cache.find("A")->accuracy);
    EXPECT_EQ(cache.find("B")->accuracy, 1.5);
    EXPECT_FALSE(cache.find("B")->course);  // a standing track has no course
}

TEST(LocationMotion, LocationsCarryCourseAndAccuracyInBothFrames) {
    // A hall whose plan has x to the east and y to the south.
    const json points = json::parse(R"([[7.815694, 48.130216], [0, 0],
                                        [7.816231, 48.130216], [40, 0],
                                        [7.815694, 48.129991], [0, 25]])");
    const auto transform = app::omlox::zone_transform(
        app::omlox::zone_object({{"ground_control_points", points}}, "z"));
    ASSERT_TRUE(transform);
    const app::lean_position at{"FACE00000001", 10, 5, 0.75, 1'798'171'851'085, 4};
    struct Case {
        double plan;
        double north;  // the same direction from north
    };
    for (const auto& c : std::vector<Case>{{0, 180}, {90, 90}, {180, 0}, {270, 270}, {45, 135}}) {
        SCOPED_TRACE(c.plan);
        app::omlox::location_extras extras;
        extras.sent_ms = 1'798'171'851'190;
        extras.course = c.plan;
        extras.accuracy = 0.42;
        const auto local = app::omlox::location_json(at, extras);
        EXPECT_NEAR(local["course"].get<double>(), c.plan, 1e-9);
        EXPECT_EQ(local["accuracy"], 0.42);
        const auto wgs84 = app::omlox::location_json(at, extras, &*transform);
        // Within a degree: the hall's survey is not exactly square.
        const double turned = wgs84["course"].get<double>();
        EXPECT_LT(std::abs(std::remainder(turned - c.north, 360.0)), 1.0) << turned;
        EXPECT_EQ(schema_complaint("location", wgs84), "");
    }
}

}  // namespace
