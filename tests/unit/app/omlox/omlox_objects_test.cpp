// The objects the hub API sends, against the project's schemas, and the checks of what it takes.
#include "app/omlox/omlox_objects.hpp"

#include <unistd.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "omlox/schema_check.hpp"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using omlox_test::schema_complaint;

const json kHallPoints = json::parse(R"([[7.815694, 48.130216], [0, 0],
                                         [7.816231, 48.130216], [40, 0],
                                         [7.815694, 48.129991], [0, 25]])");

TEST(OmloxObjects, LocationsValidateInBothFramesAndCarryWhatIsKnown) {
    const app::lean_position at{"FACE00000001", 1.23456, 2.5, 0.75, 1'798'171'851'085, 4};
    app::omlox::location_extras extras;
    extras.sent_ms = 1'798'171'851'190;
    const auto local = app::omlox::location_json(at, extras);
    EXPECT_EQ(schema_complaint("location", local), "");
    EXPECT_EQ(local["position"].dump(), R"({"type":"Point","coordinates":[1.235,2.5,0.75]})");
    EXPECT_EQ(local["crs"], "local");
    EXPECT_EQ(local["source"], app::omlox::kPlanZoneId);
    EXPECT_EQ(local["provider_id"], "FACE00000001");
    EXPECT_EQ(local["timestamp_generated"], "2026-12-25T04:10:51.085Z");
    EXPECT_EQ(local["timestamp_sent"], "2026-12-25T04:10:51.190Z");
    EXPECT_EQ(local["floor"], 0);
    EXPECT_FALSE(local.contains("speed"));
    // The level of the floor the calculation chose for the tag.
    auto upstairs = at;
    upstairs.floor = 1;
    EXPECT_EQ(app::omlox::location_json(upstairs, extras)["floor"], 1);

    extras.speed = 1.2;
    const auto zone = app::omlox::zone_object({{"ground_control_points", kHallPoints}}, "z");
    const auto transform = app::omlox::zone_transform(zone);
    ASSERT_TRUE(transform);
    const auto wgs84 = app::omlox::location_json(at, extras, &*transform);
    EXPECT_EQ(schema_complaint("location", wgs84), "");
    EXPECT_EQ(wgs84["crs"], "EPSG:4326");
    EXPECT_EQ(wgs84["speed"], 1.2);
    EXPECT_NEAR(wgs84["position"]["coordinates"][0].get<double>(), 7.81571, 1e-5);
    EXPECT_NEAR(wgs84["position"]["coordinates"][1].get<double>(), 48.130194, 1e-5);

    // The schema is no pushover: a location without its provider, or of a type the hub does not
    // name, is refused.
    auto broken = local;
    broken.erase("provider_id");
    EXPECT_NE(schema_complaint("location", broken), "");
    broken = local;
    broken["provider_type"] = "ble-aoa";
    EXPECT_NE(schema_complaint("location", broken), "");
}

TEST(OmloxObjects, ZonesTrackablesProvidersAndErrorsValidate) {
    const auto zone = app::omlox::zone_object({{"name", "hall"},
                                               {"floor", 1},
                                               {"ground_control_points", kHallPoints},
                                               {"properties", {{"colour", "red"}}},
                                               {"not ours", 1}},
                                              "0b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8");
    EXPECT_EQ(schema_complaint("zone", zone), "");
    EXPECT_EQ(zone["type"], "uwb");
    EXPECT_FALSE(zone.contains("not ours"));
    EXPECT_LT(zone["ground_control_residual"].get<double>(), 0.05);
    EXPECT_EQ(schema_complaint("zone", app::omlox::plan_zone()), "");

    const auto trackable = app::omlox::trackable_object(
        {{"name", "forklift"}, {"location_providers", {"FACE00000001", "FACE00000002"}}},
        "1b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8");
    EXPECT_EQ(schema_complaint("trackable", trackable), "");
    EXPECT_EQ(trackable["type"], "virtual");
    EXPECT_EQ(schema_complaint("location_provider", app::omlox::provider_json("FACE00000001")), "");
    EXPECT_EQ(schema_complaint("error", app::omlox::error_json(404, "Not Found", "no zone")), "");

    const auto known = [](const std::string& zone) { return zone == "z"; };
    const auto square = app::omlox::fence_object(
        json::parse(R"({"name": "dock", "crs": "local", "zone_id": "z", "timeout": 5000,
                        "exit_tolerance": 0.5, "region": {"type": "Polygon",
                        "coordinates": [[[0, 0], [2, 0], [2, 2], [0, 2], [0, 0]]]}})"),
        "2b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8", known);
    EXPECT_EQ(schema_complaint("fence", square), "");
    const auto circle = app::omlox::fence_object(
        json::parse(R"({"region": {"type": "Point", "coordinates": [7.8157, 48.1302]},
                        "radius": 3})"),
        "3b1c2d3e-4f50-4a61-8b72-93a4b5c6d7e8", known);
    EXPECT_EQ(schema_complaint("fence", circle), "");
    EXPECT_EQ(circle["crs"], "EPSG:4326");
}

TEST(OmloxObjects, RefusesBodiesWithTheReason) {
    struct refused_case {
        const char* body;
        const char* message_part;
    };
    const refused_case zones[] = {
        {R"([1, 2])", "JSON object"},
        {R"({"type": "ble"})", "\"type\" must be one of uwb, wifi, rfid, ibeacon"},
        {R"({"name": 7})", "\"name\" must be a string"},
        {R"({"floor": "first"})", "\"floor\" must be a number"},
        {R"({"position": {"type": "Point", "coordinates": [1]}})", "GeoJSON Point"},
        {R"({"ground_control_points": [[7.8, 48.1], [0, 0], [7.9, 48.1]]})", "alternate"},
        {R"({"ground_control_points": [[7.8, 48.1], [0, 0], [7.9, 48.1], [1, 0]]})", "at least 3"},
        {R"({"ground_control_points": [[7.8, 48.1], [0, 0], [7.9, 48.1], [1, 0], [8.0, 48.1],
                                       [2, 0]]})",
         "one line"},
        {R"({"properties": []})", "\"properties\" must be an object"},
    };
    for (const auto& c : zones) {
        try {
            app::omlox::zone_object(json::parse(c.body), "z");
            ADD_FAILURE() << "accepted " << c.body;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
                << c.body << ": " << error.what();
        }
    }
    const refused_case fences[] = {
        {R"({"radius": 2})", "\"region\" must be"},
        {R"({"region": {"type": "Point", "coordinates": [1, 2]}})", "\"radius\""},
        {R"({"region": {"type": "Point", "coordinates": [1, 2]}, "radius": 0})", "\"radius\""},
        {R"({"region": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1]]]}})",
         "at least 4 positions"},
        {R"({"region": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 1]]]}})",
         "equal to the first"},
        {R"({"crs": "local", "region": {"type": "Point", "coordinates": [1, 2]}, "radius": 1})",
         "\"zone_id\""},
        {R"({"crs": "local", "zone_id": "elsewhere", "radius": 1,
             "region": {"type": "Point", "coordinates": [1, 2]}})",
         "no zone elsewhere"},
        {R"({"crs": "EPSG:3857", "radius": 1, "region": {"type": "Point", "coordinates": [1, 2]}})",
         "\"crs\" must be one of local, EPSG:4326"},
    };
    for (const auto& c : fences) {
        try {
            app::omlox::fence_object(json::parse(c.body), "f",
                                     [](const std::string& zone) { return zone == "z"; });
            ADD_FAILURE() << "accepted " << c.body;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
                << c.body << ": " << error.what();
        }
    }
    json many = json::array();
    for (int i = 0; i < 17; ++i) many.push_back("T" + std::to_string(i));
    EXPECT_THROW(app::omlox::trackable_object({{"location_providers", many}}, "t"),
                 std::invalid_argument);
    EXPECT_THROW(app::omlox::trackable_object({{"location_providers", {""}}}, "t"),
                 std::invalid_argument);
    EXPECT_THROW(app::omlox::trackable_object({{"type", "robot"}}, "t"), std::invalid_argument);
}

}  // namespace
