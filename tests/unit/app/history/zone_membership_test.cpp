// Zone membership over recorded tracks: the events a track causes, with the border band, zones
// that overlap and a zone deleted while a tag is inside; and the zone bodies the API refuses.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/zones/zones.hpp"

namespace {

using app::zone;

// A 4 m square from (0, 0), and one from (2, 0) that overlaps its right half.
const zone kDock{1, "dock", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}};
const zone kGate{2, "gate", {{2, 0}, {6, 0}, {6, 4}, {2, 4}}};

std::string describe(const std::vector<app::zone_event>& events) {
    std::string text;
    for (const auto& e : events) {
        text += e.event + " " + e.zone_name + " " + e.tag + "@" + std::to_string(e.time) + ";";
    }
    return text;
}

TEST(ZoneMembership, TracksGiveTheirEnterAndExitEvents) {
    struct track_case {
        const char* what;
        std::vector<zone> zones;
        std::vector<std::pair<double, double>> track;  // x, y at times 1, 2, 3, ...
        const char* events;
    };
    const double h = app::kZoneHysteresis;
    const track_case cases[] = {
        {"straight through",
         {kDock},
         {{-1, 2}, {1, 2}, {3, 2}, {5, 2}},
         "enter dock T@2;exit dock T@4;"},
        {"on the border, jittering inside the band: no flicker",
         {kDock},
         {{-1, 2}, {h / 2, 2}, {-h / 2, 2}, {h / 2, 2}, {-h / 2, 2}},
         ""},
        {"inside just beyond the band",
         {kDock},
         {{-1, 2}, {h * 1.2, 2}, {-h / 2, 2}, {h / 2, 2}, {-h * 1.2, 2}},
         "enter dock T@2;exit dock T@5;"},
        {"starting inside", {kDock}, {{2, 2}, {2, 3}}, "enter dock T@1;"},
        {"overlapping zones, in one, both, the other",
         {kDock, kGate},
         {{1, 2}, {3, 2}, {5, 2}, {7, 2}},
         "enter dock T@1;enter gate T@2;exit dock T@3;exit gate T@4;"},
    };
    for (const auto& c : cases) {
        app::zone_membership membership;
        std::vector<app::zone_event> events;
        std::int64_t time = 0;
        for (const auto& [x, y] : c.track) {
            const std::vector<app::lean_position> positions{{"T", x, y, 0, ++time, 4}};
            for (auto& e : membership.update(c.zones, positions)) events.push_back(e);
        }
        EXPECT_EQ(describe(events), c.events) << c.what;
    }
}

TEST(ZoneMembership, EventsCarryThePositionAndTagsAreApart) {
    app::zone_membership membership;
    const auto events = membership.update(
        {kDock}, {{"A", 1, 1, 0, 100, 4}, {"B", 9, 9, 0, 100, 4}, {"C", 2, 3, 0, 101, 3}});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].tag, "A");
    EXPECT_EQ(events[0].zone, 1);
    EXPECT_EQ(events[0].x, 1);
    EXPECT_EQ(events[1].tag, "C");
    EXPECT_EQ(events[1].y, 3);
    EXPECT_EQ(events[1].time, 101);
    EXPECT_EQ(membership.members(1), (std::vector<std::string>{"A", "C"}));
}

// A zone is on one floor: a tag that goes up the stairs leaves the zones below, however near.
TEST(ZoneMembership, OnlyPositionsOnTheZonesFloorAreInside) {
    app::zone upstairs = kGate;
    upstairs.floor = 1;
    const auto on = [](int floor, std::int64_t time) {
        app::lean_position position{"T", 3, 2, 0, time, 4};
        position.floor = floor;
        return position;
    };
    app::zone_membership membership;
    std::vector<app::zone_event> events;
    for (const auto& position : {on(0, 1), on(1, 2), on(1, 3), on(0, 4)}) {
        for (auto& e : membership.update({kDock, upstairs}, {position})) events.push_back(e);
    }
    EXPECT_EQ(describe(events),
              "enter dock T@1;exit dock T@2;enter gate T@2;enter dock T@4;exit gate T@4;");
}

TEST(ZoneMembership, ADeletedZoneLetsItsTagsOutOnce) {
    app::zone_membership membership;
    membership.update({kDock, kGate}, {{"T", 3, 2, 0, 10, 4}});
    // The dock goes while T stands in both.
    auto gone = membership.forget_missing({kGate});
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(describe(gone), "exit dock T@10;");
    EXPECT_TRUE(membership.forget_missing({kGate}).empty());
    EXPECT_TRUE(membership.members(1).empty());
    // Going on inside the gate causes nothing; a new zone with the old id is entered afresh.
    EXPECT_TRUE(membership.update({kGate}, {{"T", 3, 2.5, 0, 11, 4}}).empty());
    EXPECT_EQ(describe(membership.update({kDock, kGate}, {{"T", 3, 2.5, 0, 12, 4}})),
              "enter dock T@12;");
}

// A zone renamed and deleted before any new position: the exit carries the name it had last.
TEST(ZoneMembership, ADeletedZoneLeavesUnderItsLatestName) {
    app::zone_membership membership;
    membership.update({kDock}, {{"T", 3, 2, 0, 10, 4}});
    app::zone renamed = kDock;
    renamed.name = "floor";
    EXPECT_TRUE(membership.forget_missing({renamed}).empty());
    const auto gone = membership.forget_missing({});
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].zone_name, "floor");
}

// Only tags inside a zone are kept, and a forgotten tag goes without an event; a box far from a
// member's position still lets it out.
TEST(ZoneMembership, KeepsOnlyTagsInsideAndForgetsThem) {
    app::zone_membership membership;
    std::vector<app::lean_position> crowd;
    for (int i = 0; i < 100; ++i) crowd.push_back({"F" + std::to_string(i), 50, 50, 0, 10, 4});
    EXPECT_TRUE(membership.update(std::vector<zone>{}, crowd).empty());
    EXPECT_TRUE(membership.update({kDock}, crowd).empty());
    EXPECT_EQ(membership.tag_count(), 0u);

    membership.update({kDock, kGate}, {{"T", 3, 2, 0, 10, 4}, {"U", 1, 2, 0, 10, 4}});
    EXPECT_EQ(membership.tag_count(), 2u);
    EXPECT_EQ(describe(membership.update({kDock, kGate}, {{"T", 50, 50, 0, 11, 4}})),
              "exit dock T@11;exit gate T@11;");
    EXPECT_EQ(membership.tag_count(), 1u);
    membership.forget_tags({"U", "never-seen"});
    EXPECT_EQ(membership.tag_count(), 0u);
    membership.update({kDock}, {{"V", 1, 2, 0, 12, 4}, {"W", 1, 2, 0, 12, 4}});
    membership.keep_only([](std::string_view tag) { return tag == "W"; });
    EXPECT_EQ(membership.members(1), std::vector<std::string>{"W"});
    membership.forget_tags({"W"});
    EXPECT_TRUE(membership.members(1).empty());
    EXPECT_TRUE(membership.forget_missing({}).empty());
}

TEST(ZoneGeometry, InsideAndDistanceToTheBorder) {
    const std::vector<app::zone_point> ell{{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}};
    EXPECT_TRUE(app::inside_polygon(ell, {0.5, 3}));
    EXPECT_FALSE(app::inside_polygon(ell, {3, 3}));  // in the notch
    EXPECT_DOUBLE_EQ(app::distance_to_border(ell, {0.5, 3}), 0.5);
    EXPECT_DOUBLE_EQ(app::distance_to_border(ell, {3, 3}), 2);
}

TEST(ZoneBody, BadBodiesAreRefusedWithAMessage) {
    struct bad_case {
        const char* body;
        const char* message_part;
    };
    const bad_case cases[] = {
        {R"([1, 2])", "must be a JSON object"},
        {R"({"polygon": [[0,0],[1,0],[1,1]]})", "\"name\" must be a text"},
        {R"({"name": 7, "polygon": [[0,0],[1,0],[1,1]]})", "\"name\" must be a text"},
        {R"({"name": "", "polygon": [[0,0],[1,0],[1,1]]})", "1 to 100 characters"},
        {R"({"name": "dock"})", "\"polygon\" is missing"},
        {R"({"name": "dock", "polygon": "square"})", "must be an array"},
        {R"({"name": "dock", "polygon": [[0,0],[1,0]]})", "at least 3 points"},
        {R"({"name": "dock", "polygon": [[0,0],[1,0],[1]]})", "must be [x, y]"},
        {R"({"name": "dock", "polygon": [[0,0],[1,0],["1","1"]]})", "must be [x, y]"},
        {R"({"name": "dock", "polygon": [[0,0],[1,1],[2,2]]})", "encloses no area"},
        // A bow tie that is not symmetric, a spike folding back along its own edge, a corner
        // touching another edge.
        {R"({"name": "dock", "polygon": [[0,0],[4,0],[0,3],[5,4]]})", "crosses or touches itself"},
        {R"({"name": "dock", "polygon": [[0,0],[4,0],[4,4],[4,2],[0,4]]})",
         "crosses or touches itself"},
        {R"({"name": "dock", "polygon": [[0,0],[4,0],[2,0.0],[2,3],[0,3]]})",
         "crosses or touches itself"},
        {R"({"name": "dock", "polygon": [[0,0],[4,0],[4,4],[2,0],[0,4]]})",
         "crosses or touches itself"},
        {R"({"name": "dock", "polygon": [[0,0],[1e308,0],[1,1]]})", "within 100000 m"},
        {R"({"name": "dock", "polygon": [[0,0],[1,0],[1,-100001]]})", "within 100000 m"},
        {R"({"name": "a\u0000b", "polygon": [[0,0],[1,0],[1,1]]})", "without control characters"},
        {R"({"name": "\u001b[31mred", "polygon": [[0,0],[1,0],[1,1]]})",
         "without control characters"},
        {R"({"name": "two\nlines", "polygon": [[0,0],[1,0],[1,1]]})", "without control characters"},
        {R"({"name": "c1\u0085", "polygon": [[0,0],[1,0],[1,1]]})", "without control characters"},
        {R"({"name": "del\u007f", "polygon": [[0,0],[1,0],[1,1]]})", "without control characters"},
    };
    for (const auto& c : cases) {
        try {
            app::zone_from_request(nlohmann::json::parse(c.body), nullptr);
            ADD_FAILURE() << "accepted: " << c.body;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
                << c.body << ": " << error.what();
        }
    }
    nlohmann::json infinite{{"name", "dock"}, {"polygon", {{0, 0}, {1, 0}, {1, HUGE_VAL}}}};
    EXPECT_THROW(app::zone_from_request(infinite, nullptr), std::invalid_argument);

    // Names count characters, not bytes: 100 two-byte characters fit, 101 do not.
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "\u00e9";
    nlohmann::json named{{"name", hundred}, {"polygon", {{0, 0}, {1, 0}, {1, 1}}}};
    EXPECT_EQ(app::zone_from_request(named, nullptr).name, hundred);
    named["name"] = hundred + "x";
    EXPECT_THROW(app::zone_from_request(named, nullptr), std::invalid_argument);

    // The cap on points, from the settings; a concave polygon at the cap is fine.
    nlohmann::json many{{"name", "ring"}, {"polygon", nlohmann::json::array()}};
    for (int i = 0; i < 257; ++i) {
        const double angle = 2 * M_PI * i / 257;
        const double radius = i % 2 == 0 ? 10 : 9;
        many["polygon"].push_back({radius * std::cos(angle), radius * std::sin(angle)});
    }
    try {
        app::zone_from_request(many, nullptr);
        ADD_FAILURE() << "257 points accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("more than 256 points"), std::string::npos);
    }
    EXPECT_EQ(app::zone_from_request(many, nullptr, {257, 1000}).polygon.size(), 257u);

    // A change names only what changes.
    const auto renamed =
        app::zone_from_request(nlohmann::json::parse(R"({"name": "bay"})"), &kDock);
    EXPECT_EQ(renamed.name, "bay");
    EXPECT_EQ(renamed.polygon.size(), 4u);
}

}  // namespace
