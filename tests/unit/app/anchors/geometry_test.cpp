// The anchors' geometry: the sign of a placed anchor's tilt, and for cloud anchors the heading
// conversion, UTM both ways and the OrvaneAnchor record.
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/anchors/anchor_pose.hpp"
#include "app/anchors/anchors.hpp"

namespace {

// With z the height, a positive "tiltAngle" raises the anchor's line of sight, as a positive
// elevation does: the measured direction rises at tilt + elevation above the horizontal. An
// anchor high on a wall that looks down into the room has a negative tilt.
TEST(PlacedAnchorTilt, APositiveTiltRaisesTheLineOfSight) {
    const struct {
        double tilt, elevation;
    } cases[] = {{30, 0}, {-30, 0}, {0, 20}, {0, -20}, {30, -30}, {-45, 15}, {10, 35}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tilt " << c.tilt << ", elevation " << c.elevation);
        const app::configured_pose pose = app::read_configured_pose({{"x", 1},
                                                                     {"y", 2},
                                                                     {"z", 2.5},
                                                                     {"azimuthAngle", 60},
                                                                     {"tiltAngle", c.tilt},
                                                                     {"angleMin", -90},
                                                                     {"angleMax", 90}});
        ASSERT_TRUE(pose.input.has_value());
        // The engine's line of sight for a report straight ahead (azimuth 0) at that elevation.
        const double theta = (90 - c.elevation) * M_PI / 180;
        const Eigen::Vector3d ahead(std::sin(theta), 0, std::cos(theta));
        const Eigen::Vector3d room = pose.input->trM * ahead;
        EXPECT_NEAR(room.z(), std::sin((c.tilt + c.elevation) * M_PI / 180), 1e-12);
        // The heading stays a turn about the vertical: from the plan's x axis towards its y axis.
        EXPECT_NEAR(std::atan2(room.y(), room.x()) * 180 / M_PI, 60, 1e-9);
    }
}

struct heading_case {
    double cloud;
    double engine;
};

class HeadingTest : public ::testing::TestWithParam<heading_case> {};

TEST_P(HeadingTest, TurnsIntoTheEngineFrameWithinOneTurn) {
    const double engine = app::orvane_angle_to_pos_engine(GetParam().cloud);
    EXPECT_DOUBLE_EQ(engine, GetParam().engine);
    EXPECT_GE(engine, 0.0);
    EXPECT_LT(engine, 360.0);
}

INSTANTIATE_TEST_SUITE_P(Headings, HeadingTest,
                         ::testing::Values(heading_case{90, 0}, heading_case{0, 90},
                                           heading_case{180, 270}, heading_case{100, 350},
                                           heading_case{-30, 120}, heading_case{450, 0},
                                           heading_case{-270, 0}, heading_case{89.5, 0.5},
                                           heading_case{90.5, 359.5}, heading_case{1e-15, 90}));

struct utm_case {
    double lat, lon;
    int zone;
    char letter;
    double easting, northing;  // metres; NAN: not checked
};

class UtmTest : public ::testing::TestWithParam<utm_case> {};

TEST_P(UtmTest, ProjectsAndComesBack) {
    const auto& c = GetParam();
    const app::utm_position utm = app::to_utm(c.lat, c.lon);
    EXPECT_EQ(utm.zone, c.zone);
    EXPECT_EQ(utm.letter, c.letter);
    if (!std::isnan(c.easting)) {
        EXPECT_NEAR(utm.easting, c.easting, 0.5);
    }
    if (!std::isnan(c.northing)) {
        EXPECT_NEAR(utm.northing, c.northing, 0.5);
    }

    const app::lat_long back = app::from_utm(utm.easting, utm.northing, utm.zone, utm.letter);
    EXPECT_NEAR(back.latitude, c.lat, 1e-9);
    EXPECT_NEAR(back.longitude, c.lon, 1e-9);
}

// On a central meridian the easting is the false easting, and the northing is the meridian arc
// times 0.9996 (southern hemisphere: from the false northing 10 000 000 m).
INSTANTIATE_TEST_SUITE_P(Points, UtmTest,
                         ::testing::Values(utm_case{0.0, 3.0, 31, 'N', 500000.0, 0.0},
                                           utm_case{-0.0, 3.0, 31, 'N', 500000.0, 0.0},
                                           utm_case{-10.0, 3.0, 31, 'L', 500000.0, 8894587.5},
                                           utm_case{10.0, 3.0, 31, 'P', 500000.0, 1105412.5},
                                           utm_case{59.3293, 18.0686, 34, 'V', NAN, NAN},
                                           utm_case{-33.8688, 151.2093, 56, 'H', NAN, NAN},
                                           utm_case{-80.0, -179.9, 1, 'C', NAN, NAN},
                                           utm_case{84.0, 179.9, 60, 'X', NAN, NAN},
                                           utm_case{72.5, 25.0, 35, 'X', NAN, NAN}));

TEST(UtmLimits, OutsideTheBandsOrZonesIsRefused) {
    EXPECT_THROW(app::to_utm(84.01, 10), std::invalid_argument);
    EXPECT_THROW(app::to_utm(-80.01, 10), std::invalid_argument);
    EXPECT_THROW(app::to_utm(NAN, 10), std::invalid_argument);
    EXPECT_THROW(app::to_utm(10, NAN), std::invalid_argument);
    EXPECT_THROW(app::from_utm(500000, 0, 0, 'N'), std::invalid_argument);
    EXPECT_THROW(app::from_utm(500000, 0, 61, 'N'), std::invalid_argument);
    EXPECT_THROW(app::from_utm(500000, 0, 31, 'I'), std::invalid_argument);
    EXPECT_THROW(app::from_utm(500000, 0, 31, 'Z'), std::invalid_argument);
}

TEST(UtmBands, LetterOfEveryBandEdge) {
    const std::pair<double, char> cases[] = {{-80, 'C'}, {-72.01, 'C'}, {-72, 'D'}, {-0.01, 'M'},
                                             {0, 'N'},   {71.99, 'W'},  {72, 'X'},  {84, 'X'}};
    for (const auto& [lat, letter] : cases) EXPECT_EQ(app::utm_band_letter(lat), letter) << lat;
}

app::anchor_config cloud_record() {
    return {{"macAddress", "02:f1:a7:0a:0b:0c"},
            {"latitude", 59.3293},
            {"longitude", "18.0686"},
            {"heightOverFloor", "2.5"},
            {"azimuthAngle", 100},
            {"tiltAngle", 10},
            {"angleMin", -60},
            {"angleMax", 60},
            {"floorIndex", 3}};
}

TEST(OrvaneAnchorRecord, TakesItsPlaceFromTheModelRecord) {
    const app::OrvaneAnchor anchor(nullptr, cloud_record());
    EXPECT_EQ(anchor.mac, "02:f1:a7:0a:0b:0c");
    EXPECT_DOUBLE_EQ(anchor.lat, 59.3293);
    EXPECT_DOUBLE_EQ(anchor.long_, 18.0686);
    EXPECT_DOUBLE_EQ(anchor.pos_engine_z, 2.5);
    EXPECT_DOUBLE_EQ(anchor.pos_offset_azimuth, 350);
    EXPECT_EQ(anchor.floorNumber, 3);
    EXPECT_EQ(anchor.pos_engine_x, 0);
    EXPECT_EQ(anchor.utm.zone, 34);
    EXPECT_EQ(anchor.utm.letter, 'V');
    ASSERT_NE(anchor.config(), nullptr);
    EXPECT_EQ(anchor.config()->dump(), cloud_record().dump());  // key order kept
}

TEST(OrvaneAnchorRecord, MissingOrUnreadableFieldsThrow) {
    for (const char* key :
         {"macAddress", "latitude", "longitude", "heightOverFloor", "azimuthAngle", "floorIndex"}) {
        auto record = cloud_record();
        record.erase(key);
        EXPECT_ANY_THROW(app::OrvaneAnchor(nullptr, record)) << key;
    }
    auto record = cloud_record();
    record["heightOverFloor"] = "2.5 m";
    EXPECT_ANY_THROW(app::OrvaneAnchor(nullptr, record));
    record = cloud_record();
    record["latitude"] = 89.0;
    EXPECT_THROW(app::OrvaneAnchor(nullptr, record), std::invalid_argument);
}

}  // namespace
