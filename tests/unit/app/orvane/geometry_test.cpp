// The cloud module's pure parts: the UTM projection and the run's local frame, the position
// creator, the building model text, the report throttle and the form encoding.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/orvane/building_model.hpp"
#include "app/orvane/cloud_http.hpp"
#include "app/orvane/local_frame.hpp"
#include "app/orvane/position_creator.hpp"
#include "app/orvane/send_throttle.hpp"

namespace {

using namespace app::orvane;

// Reference values from GeographicLib's GeoConvert (-u -p 4, and -m for the band).
struct utm_case {
    double latitude, longitude;
    int zone;
    char letter;
    bool north;
    double easting, northing;
};

const utm_case kUtmCases[] = {
    {0, 0, 31, 'N', true, 166021.4431, 0.0000},
    {57.70887, 11.97456, 32, 'V', true, 677214.4489, 6400188.5650},
    {-33.8688, 151.2093, 56, 'H', false, 334368.6336, 6250948.3454},
    {-0.0001, -78.5, 17, 'M', false, 778276.3168, 9999988.9364},
    {83.5, 10, 33, 'X', true, 436885.5577, 9275013.8380},
    {-79.9, -179.9, 1, 'C', false, 443247.8718, 1128161.3729},
    {59.9, 5.9, 32, 'V', true, 326609.6719, 6644334.1254},  // the Norwegian widening of 32V
};

class UtmTest : public testing::TestWithParam<utm_case> {};

TEST_P(UtmTest, MatchesGeoConvertBothWays) {
    const auto& c = GetParam();
    const auto point = utm_of({c.latitude, c.longitude});
    EXPECT_EQ(point.zone, c.zone);
    EXPECT_EQ(point.letter, c.letter);
    EXPECT_EQ(point.north, c.north);
    EXPECT_NEAR(point.easting, c.easting, 1e-3);
    EXPECT_NEAR(point.northing, c.northing, 1e-3);

    const local_frame frame({c.latitude, c.longitude});
    const auto back = frame.to_geo(0, 0);
    EXPECT_NEAR(back.latitude, c.latitude, 1e-9);
    EXPECT_NEAR(back.longitude, c.longitude, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(KnownPoints, UtmTest, testing::ValuesIn(kUtmCases));

TEST(UtmTest, RefusesPositionsOutsideTheProjection) {
    for (const geo_position position : {geo_position{84.5, 0}, geo_position{-80.5, 0},
                                        geo_position{10, 181}, geo_position{NAN, 0}}) {
        EXPECT_THROW(utm_of(position), std::invalid_argument) << position.latitude;
    }
}

TEST(UtmTest, NegativeZeroLatitudeIsNorthern) {
    EXPECT_TRUE(utm_of({-0.0, 3}).north);
}

// Offsets east and north of a reference, including one across a zone boundary (6 degrees east
// of 12 lies in zone 33, the reference in 32) and across the equator.
struct frame_case {
    const char* name;
    geo_position reference;
    double east, north;  // metres
};

const frame_case kFrameCases[] = {
    {"gothenburg", {57.70887, 11.97456}, 12.5, -7.25},
    {"sydney", {-33.8688, 151.2093}, -30, 40},
    {"zone_boundary", {48.0, 11.9999}, 150, 20},
    {"equator", {0.00001, 20}, 5, -3},
};

class LocalFrameTest : public testing::TestWithParam<frame_case> {};

TEST_P(LocalFrameTest, OffsetsSurviveTheRoundTrip) {
    const auto& c = GetParam();
    const local_frame frame(c.reference);
    const auto place = frame.to_geo(c.east, c.north);
    double x = 0;
    double y = 0;
    frame.to_local(place, x, y);
    EXPECT_NEAR(x, c.east, 1e-6);
    EXPECT_NEAR(y, c.north, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Places, LocalFrameTest, testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

app::anchor_config model_record(const std::string& mac, const geo_position& place) {
    return {{"macAddress", mac},
            {"latitude", place.latitude},
            {"longitude", place.longitude},
            {"heightOverFloor", 2.5},
            {"azimuthAngle", 130},
            {"tiltAngle", 0},
            {"floorIndex", 1},
            {"angleMin", -60},
            {"angleMax", 60}};
}

TEST(PositionCreatorTest, PlacesAnchorsAroundTheThirdOne) {
    const geo_position reference{57.70887, 11.97456};
    const local_frame frame(reference);
    const double offsets[][2] = {{-4, 3}, {6.5, 0.5}, {0, 0}, {2, -8}};
    std::vector<std::shared_ptr<app::OrvaneAnchor>> anchors;
    for (int i = 0; i < 4; ++i) {
        const auto place = frame.to_geo(offsets[i][0], offsets[i][1]);
        anchors.push_back(std::make_shared<app::OrvaneAnchor>(
            nullptr, model_record("aa:bb:cc:dd:ee:0" + std::to_string(i), place)));
    }
    const OrvanePositionCreator creator(anchors);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(anchors[i]->pos_engine_x, offsets[i][0], 1e-6) << i;
        EXPECT_NEAR(anchors[i]->pos_engine_y, offsets[i][1], 1e-6) << i;
    }
    EXPECT_EQ(anchors[2]->pos_engine_x, 0.0);
    EXPECT_EQ(anchors[2]->pos_engine_y, 0.0);
    EXPECT_EQ(&creator.a0(), anchors[2].get());
    const auto at_reference = creator.to_geo(0, 0);
    EXPECT_NEAR(at_reference.latitude, reference.latitude, 1e-9);
    EXPECT_NEAR(at_reference.longitude, reference.longitude, 1e-9);
}

TEST(PositionCreatorTest, NeedsThreeAnchors) {
    std::vector<std::shared_ptr<app::OrvaneAnchor>> anchors;
    for (int i = 0; i < 2; ++i) {
        anchors.push_back(std::make_shared<app::OrvaneAnchor>(
            nullptr, model_record("aa:bb:cc:dd:ee:0" + std::to_string(i), {57.7, 11.9})));
    }
    EXPECT_THROW(OrvanePositionCreator{anchors}, std::invalid_argument);
}

const std::string kModelHeader =
    "type,bssid,ssid,latitude,longitude,accuracy,altitude,pathLossExponent,floorNumber,roomName,"
    "txPower1m,radius,comment,freqOrUuid,major,minor,beaconType,invalidreason,sourceType,"
    "azimuthAngle,tiltAngle,heightOverFloor,positioningEngineId,sendBeacons,lastSeen ";

TEST(BuildingModelTest, TextHasHeaderAndOneRowPerAnchor) {
    struct model_case {
        std::vector<std::string> macs;
        nlohmann::json lat, lng;
        std::string rows;
    };
    const model_case cases[] = {
        {{}, 57.70887, 11.97456, ""},
        {{"02:F1:A7:91:01:02", "02:F1:A7:92:02:02"},
         57.70887,
         11.97456,
         "\n bt,02:F1:A7:91:01:02,,57.70887,11.97456,1,,2.8,0,,-57,0,,,,,,0,anchoraoa,130.000000,"
         "0.000000,1.000000,,0, "
         "\n bt,02:F1:A7:92:02:02,,57.70887,11.97456,1,,2.8,0,,-57,0,,,,,,0,anchoraoa,130.000000,"
         "0.000000,1.000000,,0, "},
        {{"x"},
         57,
         -0.1,
         "\n bt,x,,57,-0.1,1,,2.8,0,,-57,0,,,,,,0,anchoraoa,130.000000,0.000000,"
         "1.000000,,0, "},
        {{"x"},
         57.0,
         1e-05,
         "\n bt,x,,57.0,1e-05,1,,2.8,0,,-57,0,,,,,,0,anchoraoa,130.000000,"
         "0.000000,1.000000,,0, "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(building_model_text(c.macs, c.lat, c.lng), kModelHeader + c.rows);
    }
}

TEST(BuildingModelTest, RefusesMarkerPositionsThatAreNotNumbers) {
    for (const auto& bad :
         {nlohmann::json("57.7\n bt"), nlohmann::json(), nlohmann::json::array()}) {
        EXPECT_THROW(building_model_text({"x"}, bad, 11.9), std::invalid_argument);
        EXPECT_THROW(building_model_text({"x"}, 57.7, bad), std::invalid_argument);
    }
}

TEST(SendThrottleTest, FirstPassStartsTheClock) {
    struct pass {
        const char* tag;
        std::int64_t now_ms;
        bool due;
    };
    struct throttle_case {
        std::int64_t interval_ms;
        std::vector<pass> passes;
    };
    const throttle_case cases[] = {
        {1500,
         {{"A", 1000, false},
          {"A", 2000, false},
          {"A", 2500, false},
          {"A", 2501, true},
          {"A", 4001, false},
          {"A", 4002, true},
          {"B", 4002, false},
          {"B", 5503, true}}},
        {0, {{"A", 1000, false}, {"A", 1000, false}, {"A", 1001, true}, {"A", 1002, true}}},
    };
    for (const auto& c : cases) {
        send_throttle throttle{std::chrono::milliseconds(c.interval_ms)};
        for (const auto& p : c.passes) {
            EXPECT_EQ(throttle.due(p.tag, p.now_ms), p.due)
                << "interval " << c.interval_ms << ", " << p.tag << " at " << p.now_ms;
        }
    }
}

TEST(FormEncodingTest, UsesTheStandardFormEncoding) {
    EXPECT_EQ(form_encode({{"device", "FACE00000001"},
                           {"latitude", "57.70887"},
                           {"buildingId", "a b&c=d/é*-._~"}}),
              "device=FACE00000001&latitude=57.70887&buildingId=a+b%26c%3Dd%2F%C3%A9*-._%7E");
    EXPECT_EQ(path_segment("ab/../c d?x~"), "ab%2F..%2Fc%20d%3Fx~");
}

}  // namespace
