// The site file's checks, where a site's tags walk, which anchors hear them, and that the angles
// an anchor reports lead the server's pose model back to the tag.
#include <anchorsim/site.hpp>
#include <anchorsim/site_geometry.hpp>
#include <anchorsim/site_simulation.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include <gtest/gtest.h>
#include <df_report/report_parser.hpp>
#include <lsq_locator/lsq_locator.hpp>
#include <nlohmann/json.hpp>

namespace {

using anchorsim::Site;
using anchorsim::SiteError;
using anchorsim::TagPlace;
using nlohmann::json;

// Two floors, one anchor and one tag that climbs the stairs: the base every bad case breaks in
// one place.
json valid_site() {
    return json::parse(R"({
      "floors": [{"level": 1, "name": "Upstairs", "size_x": 10, "size_y": 8, "elevation": 3},
                 {"level": 0, "size_x": 10, "size_y": 8}],
      "anchors": [{"mac": "02f1a7010101", "floor": 0, "x": 1, "y": 2, "z": 2.5,
                   "azimuthAngle": 45, "range": 9, "fov": 120}],
      "tags": [{"speed": 1, "path": [{"floor": 0, "x": 1, "y": 1}, {"floor": 1, "x": 5, "y": 1}]}]
    })");
}

struct BadSite {
    const char* what;
    const char* pointer;  // JSON pointer of the value to replace; "" replaces nothing
    json value;           // null with a pointer: the key is removed
    const char* message;  // part of the error
};

TEST(SiteFile, RefusesBadEntriesNamingThem) {
    const BadSite cases[] = {
        {"no floors", "/floors", nullptr, "site: \"floors\" is missing"},
        {"empty floors", "/floors", json::array(), "floors: must be a non-empty list"},
        {"floor not an object", "/floors/0", 3, "floors[0]: must be an object"},
        {"level not whole", "/floors/0/level", 1.5, "floors[0].level: must be a whole number"},
        {"level twice", "/floors/1/level", 1, "floors[1].level: floor 1 is listed twice"},
        {"zero size", "/floors/0/size_x", 0, "floors[0].size_x: must be greater than 0"},
        {"size as text", "/floors/1/size_y", "8", "floors[1].size_y: must be a number"},
        {"upper floor lower", "/floors/0/elevation", -1, "floor 1 must stand higher than floor 0"},
        {"no anchors", "/anchors", nullptr, "\"anchors\" is missing"},
        {"short MAC", "/anchors/0/mac", "02F1A70101",
         "anchors[0].mac: \"02F1A70101\" is not a MAC"},
        {"MAC not hex", "/anchors/0/mac", "02F1A70101ZZ", "is not a MAC address"},
        {"MAC badly separated", "/anchors/0/mac", "02-F1-A7-01-01-01", "is not a MAC address"},
        {"unknown floor", "/anchors/0/floor", 2, "anchors[0].floor: the site has no floor 2"},
        {"anchor outside", "/anchors/0/x", 10.5, "anchors[0]: (10.5, 2) lies outside floor 0"},
        {"no heading", "/anchors/0/azimuthAngle", nullptr,
         "anchors[0]: \"azimuthAngle\" is missing"},
        {"tilt too far", "/anchors/0/tiltAngle", 91, "anchors[0].tiltAngle: must lie within"},
        {"no range", "/anchors/0/range", nullptr, "anchors[0]: \"range\" is missing"},
        {"negative range", "/anchors/0/range", -1, "anchors[0].range: must be greater than 0"},
        {"field of view too wide", "/anchors/0/fov", 200, "anchors[0].fov: must not exceed 180"},
        {"no tags", "/tags", json::array(), "tags: must be a non-empty list"},
        {"one waypoint", "/tags/0/path", json::parse(R"([{"floor": 0, "x": 1, "y": 1}])"),
         "tags[0].path: must list at least 2 waypoints"},
        {"waypoint on no floor", "/tags/0/path/1/floor", 5,
         "tags[0].path[1].floor: the site has no floor 5"},
        {"waypoint outside", "/tags/0/path/0/y", 9, "tags[0].path[0]: (1, 9) lies outside floor 0"},
        {"negative speed", "/tags/0/speed", -0.5, "tags[0].speed: must not be negative"},
        {"tag id with a comma", "/tags/0/mac", "FACE,1", "tags[0].mac: \"FACE,1\" is not a tag id"},
    };
    for (const BadSite& c : cases) {
        SCOPED_TRACE(c.what);
        json document = valid_site();
        const json::json_pointer at(c.pointer);
        if (c.value.is_null()) {
            document[at.parent_pointer()].erase(at.back());
        } else {
            document[at] = c.value;
        }
        try {
            anchorsim::parse_site(document);
            ADD_FAILURE() << "accepted";
        } catch (const SiteError& failure) {
            EXPECT_NE(std::string(failure.what()).find(c.message), std::string::npos)
                << failure.what();
        }
    }
}

TEST(SiteFile, RefusesRepeatedAnchorsAndTags) {
    json document = valid_site();
    document["anchors"].push_back(document["anchors"][0]);
    document["anchors"][1]["mac"] = "02:F1:A7:01:01:01";  // the same MAC in its other form
    EXPECT_THROW(anchorsim::parse_site(document), SiteError);
    document = valid_site();
    document["tags"].push_back(document["tags"][0]);
    document["tags"][0]["mac"] = "FACE00000002";  // the second tag's default id
    EXPECT_THROW(anchorsim::parse_site(document), SiteError);
}

TEST(SiteFile, ReadsAValidSiteWithItsDefaults) {
    const Site site = anchorsim::parse_site(valid_site());
    ASSERT_EQ(site.floors.size(), 2u);
    EXPECT_EQ(site.floors[0].level, 0);  // in level order
    EXPECT_EQ(site.floors[0].name, "Floor 0");
    EXPECT_EQ(site.floors[1].name, "Upstairs");
    EXPECT_EQ(site.floors[1].elevation, 3);
    ASSERT_EQ(site.anchors.size(), 1u);
    EXPECT_EQ(site.anchors[0].id, "02f1a7010101");
    EXPECT_EQ(site.anchors[0].mac, "02:f1:a7:01:01:01");
    EXPECT_EQ(site.anchors[0].tilt, 0);
    ASSERT_EQ(site.tags.size(), 1u);
    EXPECT_EQ(site.tags[0].mac, "FACE00000001");
    EXPECT_EQ(site.tags[0].height, 1.0);
}

TEST(SiteFile, NamesTheFileThatCannotBeUsed) {
    const auto folder = std::filesystem::temp_directory_path() / "anchorsim_site_test";
    std::filesystem::create_directories(folder);
    const auto broken = folder / "broken.json";
    std::ofstream(broken) << "{\"floors\": [";
    const auto missing = folder / "missing.json";
    const std::pair<std::filesystem::path, const char*> cases[] = {{broken, "not valid JSON"},
                                                                   {missing, "cannot be read"}};
    for (const auto& [file, message] : cases) {
        try {
            anchorsim::load_site(file);
            ADD_FAILURE() << file << " accepted";
        } catch (const SiteError& failure) {
            const std::string text = failure.what();
            EXPECT_EQ(text.rfind("site file " + file.string() + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(message), std::string::npos) << text;
        }
    }
    std::filesystem::remove_all(folder);
}

// The shipped office: 2 floors, 12 anchors, 20 tags, and wherever a tag walks at least two
// anchors of its floor hear it, so every tag can be placed all the way round.
TEST(SiteFile, TheOfficeHearsEveryTagEverywhere) {
    const Site site = anchorsim::load_site(AOA_SOURCE_DIR "/anchorsim/sites/office.json");
    EXPECT_EQ(site.floors.size(), 2u);
    EXPECT_EQ(site.anchors.size(), 12u);
    ASSERT_EQ(site.tags.size(), 20u);
    int crossing = 0;
    for (const auto& tag : site.tags) {
        bool floors_seen[2] = {false, false};
        for (double t = 0; t < 200; t += 0.1) {
            const TagPlace place = anchorsim::place_at(site, tag, t);
            floors_seen[place.floor] = true;
            int heard = 0;
            for (const auto& anchor : site.anchors) heard += anchorsim::hears(site, anchor, place);
            ASSERT_GE(heard, 2) << tag.mac << " at t = " << t;
        }
        crossing += floors_seen[0] && floors_seen[1];
    }
    EXPECT_GE(crossing, 4);
}

// A room of two floors, 4 m up; the tag's floor frame shares x and y with the anchor's.
Site two_floors() {
    Site site;
    site.floors = {{0, "Ground", 20, 20, 0}, {1, "Up", 20, 20, 4}};
    return site;
}

TEST(SiteGeometry, WalksItsClosedPathAndTheStairs) {
    Site site = two_floors();
    anchorsim::SiteTag tag;
    tag.speed = 1;
    tag.height = 1;
    // 3 m along the ground floor, a flight of 3 m across and 4 m up (5 m), 3 m back along the
    // upper floor and a flight down to the start: 16 m round.
    tag.path = {{0, 0, 0}, {0, 3, 0}, {1, 6, 0}, {1, 3, 0}};
    struct Case {
        double t;
        TagPlace expected;
    };
    const Case cases[] = {
        {0, {0, 0, 0, 1, false}},
        {1.5, {0, 1.5, 0, 1, false}},
        {4, {0, 3.6, 0, 1.8, true}},  // first half of the flight: still the floor it left
        {7, {1, 5.4, 0, 0.2, true}},  // second half: the floor it reaches
        {9.5, {1, 4.5, 0, 1, false}},
        {12, {1, 2.4, 0, 0.2, true}},  // on the way down, first the upper floor
        {14.5, {0, 0.9, 0, 2.2, true}},
        {16, {0, 0, 0, 1, false}},  // once round: the start
        {17, {0, 1, 0, 1, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const TagPlace got = anchorsim::place_at(site, tag, c.t);
        EXPECT_EQ(got.floor, c.expected.floor);
        EXPECT_NEAR(got.x, c.expected.x, 1e-9);
        EXPECT_NEAR(got.y, c.expected.y, 1e-9);
        EXPECT_NEAR(got.z, c.expected.z, 1e-9);
        EXPECT_EQ(got.on_stairs, c.expected.on_stairs);
    }
    tag.speed = 0;
    EXPECT_NEAR(anchorsim::place_at(site, tag, 5).x, 0, 1e-12);
}

TEST(SiteGeometry, HearsWithinRangeFieldOfViewAndFloor) {
    Site site = two_floors();
    // At (10, 10), 1 m up, facing +y, range 5 m, a cone of 90 degrees (45 either side).
    anchorsim::SiteAnchor anchor;
    anchor.floor = 0;
    anchor.x = 10;
    anchor.y = 10;
    anchor.z = 1;
    anchor.azimuth = 90;
    anchor.range = 5;
    anchor.field_of_view = 90;
    struct Case {
        const char* what;
        TagPlace tag;
        double tilt;
        bool heard;
    };
    const double off40 = 3 * std::tan(40 * std::numbers::pi / 180);
    const double off50 = 3 * std::tan(50 * std::numbers::pi / 180);
    const Case cases[] = {
        {"straight ahead", {0, 10, 14, 1}, 0, true},
        {"at the range", {0, 10, 15, 1}, 0, true},
        {"beyond the range", {0, 10, 15.1, 1}, 0, false},
        {"range counts the height", {0, 10, 14.8, 2.5}, 0, false},
        {"40 degrees to the side", {0, 10 + off40, 13, 1}, 0, true},
        {"50 degrees to the side", {0, 10 - off50, 13, 1}, 0, false},
        {"behind", {0, 10, 7, 1}, 0, false},
        {"50 degrees up", {0, 10, 12, 1 + 2 * std::tan(50 * std::numbers::pi / 180)}, 0, false},
        {"50 degrees up, anchor tilted 20 up",
         {0, 10, 12, 1 + 2 * std::tan(50 * std::numbers::pi / 180)},
         20,
         true},
        {"straight ahead, anchor tilted 60 up", {0, 10, 14, 1}, 60, false},
        {"on the floor above", {1, 10, 14, 1}, 0, false},
        {"above, but on the anchor's floor", {0, 10, 12, 2.9}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        anchor.tilt = c.tilt;
        EXPECT_EQ(anchorsim::hears(site, anchor, c.tag), c.heard);
    }
}

// The report lines of a pass, read the way the server reads them (the azimuth corrected by the
// elevation, the pose as rotations about z by the heading and about y by minus the tilt), point
// from the anchor at the tag; tags it does not hear get no line.
TEST(SiteGeometry, ReportedAnglesLeadBackToTheTag) {
    Site site = two_floors();
    site.tags.resize(5);
    for (std::size_t i = 0; i < site.tags.size(); ++i) site.tags[i].mac = "TAG" + std::to_string(i);
    const std::vector<TagPlace> places = {
        {0, 14, 9, 1}, {0, 12, 16, 0.5}, {1, 14, 9, 1}, {0, 6, 4, 1.2}, {0, 15, 12, 2}};
    struct Pose {
        double azimuth, tilt;
    };
    const Pose poses[] = {{30, 0}, {0, 0}, {135, 0}, {30, -25}, {200, 15}, {-60, 10}};
    int lines_read = 0;
    for (const Pose& pose : poses) {
        anchorsim::SiteAnchor anchor;
        anchor.id = "02F1A7010101";
        anchor.floor = 0;
        anchor.x = 10;
        anchor.y = 10;
        anchor.z = 2.5;
        anchor.azimuth = pose.azimuth;
        anchor.tilt = pose.tilt;
        anchor.range = 8;
        anchor.field_of_view = 160;
        const auto lines = anchorsim::site_reports(site, anchor, places, nullptr, 1700000000000);
        std::size_t next = 0;
        for (std::size_t i = 0; i < places.size(); ++i) {
            if (!anchorsim::hears(site, anchor, places[i])) continue;
            SCOPED_TRACE(testing::Message()
                         << "heading " << pose.azimuth << ", tilt " << pose.tilt << ", tag " << i);
            ASSERT_LT(next, lines.size());
            const auto record = df_report::parse_df_urc(lines[next++]);
            ASSERT_TRUE(record);
            EXPECT_EQ((*record)["instanceId"], site.tags[i].mac);
            EXPECT_EQ((*record)["anchor_id"], "02:F1:A7:01:01:01");
            const double azimuth = (*record)["angle1"].get<double>();
            const double elevation = (*record)["angle2"].get<double>();
            const lsq_locator::PosAnchor read(anchor.x, anchor.y, anchor.z, 1,
                                              {anchor.azimuth, -anchor.tilt}, {"z", "y"}, -azimuth,
                                              90 - elevation);
            const Eigen::Vector3d seen =
                read.trM * Eigen::Vector3d(std::sin(read.lm.theta) * std::cos(read.lm.phi),
                                           std::sin(read.lm.theta) * std::sin(read.lm.phi),
                                           std::cos(read.lm.theta));
            const Eigen::Vector3d truth =
                Eigen::Vector3d(places[i].x - anchor.x, places[i].y - anchor.y,
                                site.floor(places[i].floor).elevation + places[i].z - anchor.z)
                    .normalized();
            const double off_deg =
                std::acos(std::clamp(seen.dot(truth), -1.0, 1.0)) * 180 / std::numbers::pi;
            EXPECT_LT(off_deg, 1.0);  // whole degrees
            ++lines_read;
        }
        EXPECT_EQ(next, lines.size()) << "lines for tags the anchor does not hear";
    }
    EXPECT_GE(lines_read, 12);
}

}  // namespace
