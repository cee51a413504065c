// Entries and exits of one tag against one fence, step by step, for each of the fence's rules.
#include "app/omlox/fence_events.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/omlox/omlox_objects.hpp"
#include "omlox/schema_check.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct step {
    double x;
    double y;
    std::int64_t time;  // of the position
    std::int64_t now;
    const char* expected;  // "" (nothing), "region_entry" or "region_exit"
    bool present = true;   // false: the tag left the feed
};

ordered_json square_fence(const char* rules) {
    auto fence = json::parse(R"({"crs": "local", "region": {"type": "Polygon",
        "coordinates": [[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]]}})");
    fence["zone_id"] = app::omlox::kPlanZoneId;
    fence.update(json::parse(rules));
    return app::omlox::fence_object(fence, "4b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8",
                                    [](const std::string&) { return true; });
}

TEST(FenceEvents, EachRuleDecidesWhenATagLeaves) {
    struct fence_case {
        const char* name;
        const char* rules;
        std::vector<step> steps;
    };
    const fence_case cases[] = {
        {"in and out",
         "{}",
         {{1, 1, 0, 0, "region_entry"},
          {1.5, 1, 100, 100, ""},
          {3, 3, 200, 200, "region_exit"},
          {3, 3, 300, 300, ""},
          {1, 1, 400, 400, "region_entry"}}},
        {"within the exit tolerance a tag stays",
         R"({"exit_tolerance": 0.5})",
         {{1, 1, 0, 0, "region_entry"}, {2.4, 1, 100, 100, ""}, {2.6, 1, 200, 200, "region_exit"}}},
        {"the tolerance lasts tolerance_timeout",
         R"({"exit_tolerance": 0.5,
                                                     "tolerance_timeout": 1000})",
         {{1, 1, 0, 0, "region_entry"},
          {2.3, 1, 100, 100, ""},
          {2.3, 1, 900, 900, ""},
          {2.3, 1, 1100, 1100, "region_exit"}}},
        {"an exit waits exit_delay",
         R"({"exit_delay": 500})",
         {{1, 1, 0, 0, "region_entry"},
          {5, 5, 1000, 1000, ""},
          {1, 1, 1200, 1200, ""},
          {5, 5, 2000, 2000, ""},
          {5, 5, 2600, 2600, "region_exit"}}},
        {"a position older than timeout leaves",
         R"({"timeout": 2000})",
         {{1, 1, 0, 0, "region_entry"},
          {1, 1, 0, 1500, ""},
          {1, 1, 0, 2500, "region_exit"},
          {1, 1, 0, 2600, ""}}},
        {"a tag the feed forgot leaves",
         "{}",
         {{1, 1, 0, 0, "region_entry"}, {0, 0, 0, 100, "region_exit", false}}},
        {"a fence of another zone is no fence here",
         R"({"zone_id": "elsewhere"})",
         {{1, 1, 0, 0, ""}}},
        // The tags of this table are on the ground floor (level 0).
        {"a fence of another floor holds no tag of this one",
         R"({"floor": 1})",
         {{1, 1, 0, 0, ""}}},
        {"a fence of the tag's floor holds it", R"({"floor": 0})", {{1, 1, 0, 0, "region_entry"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fence = square_fence(c.rules);
        app::omlox::fence_tracker tracker;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            std::vector<app::omlox::tag_location> positions;
            if (s.present) positions.push_back({{"FACE00000001", s.x, s.y, 0, s.time, 4}, {}});
            const auto events = tracker.update({fence}, nullptr, positions, s.now);
            if (std::string(s.expected).empty()) {
                EXPECT_TRUE(events.empty()) << "step " << i << ": " << ordered_json(events).dump();
                continue;
            }
            ASSERT_EQ(events.size(), 1u) << "step " << i;
            EXPECT_EQ(events[0]["event_type"], s.expected) << "step " << i;
            EXPECT_EQ(events[0]["fence_id"], fence["id"]);
            EXPECT_EQ(events[0]["provider_id"], "FACE00000001");
            EXPECT_EQ(omlox_test::schema_complaint("fence_event", events[0]), "") << "step " << i;
        }
    }
}

TEST(FenceEvents, WgsFencesGoThroughTheTransformAndGoneFencesAreForgotten) {
    const auto zone = app::omlox::zone_object(
        {{"ground_control_points", json::parse(R"([[7.815694, 48.130216], [0, 0],
                                                  [7.816231, 48.130216], [40, 0],
                                                  [7.815694, 48.129991], [0, 25]])")}},
        app::omlox::kPlanZoneId);
    const auto transform = app::omlox::zone_transform(zone);
    ASSERT_TRUE(transform);
    const auto centre = transform->to_wgs84(10, 10);
    const auto circle = app::omlox::fence_object(
        {{"region", {{"type", "Point"}, {"coordinates", {centre[0], centre[1]}}}}, {"radius", 2}},
        "5b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8", [](const std::string&) { return false; });
    EXPECT_NEAR(*app::omlox::distance_to_fence(circle, &*transform, 13, 10), 1.0, 0.01);
    EXPECT_FALSE(app::omlox::distance_to_fence(circle, nullptr, 13, 10));

    app::omlox::fence_tracker tracker;
    const std::vector<app::omlox::tag_location> at_centre{
        {{"FACE00000001", 10.5, 10, 0, 0, 4}, {}}};
    EXPECT_EQ(tracker.update({circle}, &*transform, at_centre, 0).size(), 1u);
    EXPECT_EQ(tracker.tracked(), 1u);
    // The fence is deleted: its state goes without an event.
    EXPECT_TRUE(tracker.update({}, &*transform, at_centre, 100).empty());
    EXPECT_EQ(tracker.tracked(), 0u);
}

}  // namespace
