// The websocket topics' filters and their GeoJSON and TrackableMotion forms, against the
// project's schemas.
#include "app/omlox/topic_payloads.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/omlox/omlox_objects.hpp"
#include "app/omlox/zone_fences.hpp"
#include "omlox/schema_check.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using omlox_test::schema_complaint;

ordered_json location_of(const std::string& tag, std::optional<double> accuracy, int floor = 0) {
    app::lean_position at{tag, 1, 2, 0.5, 1'798'171'851'085, 3};
    at.floor = floor;
    app::omlox::location_extras extras;
    extras.sent_ms = 1'798'171'851'190;
    extras.accuracy = accuracy;
    return app::omlox::location_json(at, extras);
}

ordered_json event_of(const std::string& fence, const std::string& type) {
    ordered_json event{{"id", "0b0c6f0e-8d5e-4a44-9e57-3c1d2e3f4a5b"},
                       {"fence_id", fence},
                       {"event_type", type},
                       {"provider_id", "FACE00000001"},
                       {"entry_time", "2026-12-25T04:10:51.085Z"}};
    if (type == "region_exit") event["exit_time"] = "2026-12-25T04:10:52.085Z";
    return event;
}

TEST(TopicPayloads, FiltersLetThroughWhatTheyName) {
    struct Case {
        const char* topic;
        std::string params;
        ordered_json object;
        bool passes;
    };
    const auto a = location_of("A", 0.5);
    const auto b_upstairs = location_of("B", std::nullopt, 1);
    const std::vector<Case> cases = {
        {"location_updates", "{}", a, true},
        {"location_updates", R"({"provider_id": "A"})", a, true},
        {"location_updates", R"({"provider_id": "B"})", a, false},
        {"location_updates", R"({"provider_type": "unknown"})", a, true},
        {"location_updates", R"({"provider_type": "uwb"})", a, false},
        {"location_updates", std::string(R"({"source": ")") + app::omlox::kPlanZoneId + "\"}", a,
         true},
        {"location_updates", R"({"source": "elsewhere"})", a, false},
        {"location_updates:geojson", R"({"accuracy": 1})", a, true},
        {"location_updates:geojson", R"({"accuracy": 0.4})", a, false},
        // No accuracy known: not within any bound.
        {"location_updates:geojson", R"({"accuracy": 100})", b_upstairs, false},
        {"location_updates", R"({"floor": 1})", b_upstairs, true},
        {"location_updates", R"({"floor": 0})", b_upstairs, false},
        {"trackable_motions", R"({"provider_id": "A", "floor": 0})", a, true},
        {"fence_events", R"({"fence_id": "F1"})", event_of("F1", "region_entry"), true},
        {"fence_events", R"({"fence_id": "F2"})", event_of("F1", "region_entry"), false},
        {"fence_events:geojson", R"({"event_type": "region_exit"})", event_of("F1", "region_entry"),
         false},
        {"fence_events:geojson", R"({"event_type": "region_exit"})", event_of("F1", "region_exit"),
         true},
        {"fence_events", R"({"object_type": "location_provider"})", event_of("F1", "region_entry"),
         true},
        {"fence_events", R"({"object_type": "trackable"})", event_of("F1", "region_entry"), false},
        {"fence_events", R"({"trackable_id": "T1"})", event_of("F1", "region_entry"), false},
        {"fence_events", R"({"provider_id": "FACE00000001"})", event_of("F1", "region_entry"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.params);
        const auto filter = app::omlox::topic_filter_from(json::parse(c.params), c.topic);
        EXPECT_EQ(app::omlox::passes(filter, c.object, std::string(c.topic).starts_with("fence")),
                  c.passes);
    }
    for (const char* bad :
         {R"({"provider_id": 5})", R"({"accuracy": "1"})", R"({"crs": "EPSG:3857"})", R"([1])"}) {
        EXPECT_THROW(app::omlox::topic_filter_from(json::parse(bad), "location_updates"),
                     std::invalid_argument)
            << bad;
    }
    EXPECT_THROW(
        app::omlox::topic_filter_from(json::parse(R"({"event_type": "inside"})"), "fence_events"),
        std::invalid_argument);
    EXPECT_TRUE(
        app::omlox::topic_filter_from(json::parse(R"({"crs": "EPSG:4326"})"), "trackable_motions")
            .wgs84);
}

TEST(TopicPayloads, GeoJsonFormsAndMotionsValidate) {
    const auto features =
        app::omlox::location_features({location_of("A", 0.5), location_of("B", std::nullopt)});
    EXPECT_EQ(schema_complaint("location_features", features), "");
    ASSERT_EQ(features["features"].size(), 2u);
    EXPECT_EQ(features["features"][0]["geometry"], location_of("A", 0.5)["position"]);
    EXPECT_EQ(features["features"][0]["properties"]["provider_id"], "A");
    EXPECT_FALSE(features["features"][0]["properties"].contains("position"));

    const auto fence = app::omlox::fence_object(
        json::parse(R"({"name": "dock", "crs": "local", "zone_id": "z", "region":
                        {"type": "Point", "coordinates": [1, 2]}, "radius": 3})"),
        "5d2c1b0a-1111-4222-8333-944455556666", [](const std::string&) { return true; });
    const auto events = app::omlox::fence_event_features(
        {event_of(fence["id"], "region_entry"), event_of("gone-fence", "region_exit")}, {fence});
    EXPECT_EQ(schema_complaint("fence_event_features", events), "") << events.dump();
    EXPECT_EQ(events["features"][0]["geometry"], fence["region"]);
    EXPECT_EQ(events["features"][0]["properties"]["name"], "dock");
    // The event's own id, not the fence's.
    EXPECT_EQ(events["features"][0]["properties"]["id"], "0b0c6f0e-8d5e-4a44-9e57-3c1d2e3f4a5b");
    EXPECT_TRUE(events["features"][1]["geometry"].is_null());

    std::vector<app::omlox::tag_location> list(2);
    list[0].position = {"A", 1, 1, 0, 1000, 3};
    list[1].position = {"B", 2, 2, 0, 2000, 3};
    const auto trackable = app::omlox::trackable_object(
        json::parse(R"({"name": "cart", "location_providers": ["A", "B", "C"]})"), "T1");
    const auto motion = app::omlox::trackable_motion(trackable, list, nullptr, 2100);
    ASSERT_TRUE(motion);
    EXPECT_EQ(schema_complaint("trackable_motion", *motion), "");
    EXPECT_EQ((*motion)["location"]["provider_id"], "B");  // the newest of its providers
    EXPECT_EQ((*motion)["location"]["trackables"], ordered_json::array({"T1"}));
    const auto lonely =
        app::omlox::trackable_object(json::parse(R"({"location_providers": ["C"]})"), "T2");
    EXPECT_FALSE(app::omlox::trackable_motion(lonely, list, nullptr, 2100));
}

// A zone of "/api/zones" seen as a fence: a closed local Polygon of the floor plan's zone, its id a
// UUID that leads back to the zone's number.
TEST(ZoneFences, AZoneIsALocalPolygonFenceWithAnIdOfItsNumber) {
    const auto zone = ordered_json::parse(
        R"({"id": 4660, "name": "dock", "polygon": [[0, 0], [4, 0], [4, 3]], "floor": 1})");
    const auto fence = app::omlox::zone_fence(zone);
    EXPECT_EQ(schema_complaint("fence", fence), "") << fence.dump();
    EXPECT_EQ(fence["id"], "5a0e0000-0000-4000-8000-000000001234");
    EXPECT_EQ(fence["region"]["coordinates"][0].size(), 4u);
    EXPECT_EQ(fence["region"]["coordinates"][0].back(), fence["region"]["coordinates"][0].front());
    EXPECT_EQ(fence["zone_id"], app::omlox::kPlanZoneId);
    EXPECT_EQ(fence["floor"], 1);
    EXPECT_EQ(fence["foreign_id"], "4660");
    EXPECT_EQ(app::omlox::zone_of_fence_id(fence["id"]), 4660);
    for (const char* other :
         {"5a0e0000-0000-4000-8000-00000000123", "4b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8",
          "5a0e0000-0000-4000-8000-00000000123g"}) {
        EXPECT_FALSE(app::omlox::zone_of_fence_id(other)) << other;
    }
}

}  // namespace
