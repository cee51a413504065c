#include "app/mqtt/mqtt_topics.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/omlox/omlox_objects.hpp"

namespace {

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(MqttTopics, LiveUnderTheSiteWithAnchorIdsAsReported) {
    EXPECT_EQ(app::positions_topic("north", "FACE00000001"), "aoa/north/positions/FACE00000001");
    EXPECT_EQ(app::omlox_topic("north", "FACE00000001"), "aoa/north/omlox/FACE00000001");
    EXPECT_EQ(app::angles_topic("north", "02:F1:A7:91:01:02", "FACE00000001"),
              "aoa/north/angles/02F1A7910102/FACE00000001");
    EXPECT_EQ(app::anchor_status_topic("north", "02:F1:A7:91:01:02"),
              "aoa/north/anchors/02F1A7910102/status");
    EXPECT_EQ(app::server_status_topic("north", "hall-pc"), "aoa/north/server/hall-pc/status");
    EXPECT_EQ(app::reports_filter("north"), "aoa/north/reports/+");
}

TEST(MqttTopics, PayloadsHoldTheDocumentedKeysInOrder) {
    const app::lean_position at{"FACE00000001", 1.5, 2.25, 0.0, 1'798'171'851'085, 4};
    const auto position = app::position_payload(at);
    EXPECT_EQ(keys_of(position),
              (std::vector<std::string>{"tag", "x", "y", "z", "time", "anchors", "floor"}));
    EXPECT_EQ(
        position.dump(),
        R"({"tag":"FACE00000001","x":1.5,"y":2.25,"z":0.0,"time":1798171851085,"anchors":4,"floor":0})");

    // The Location object the hub API answers for the same position.
    const auto location = app::omlox_payload(at, 1'798'171'851'190);
    app::omlox::location_extras extras;
    extras.sent_ms = 1'798'171'851'190;
    EXPECT_EQ(location, app::omlox::location_json(at, extras));
    EXPECT_EQ(keys_of(location),
              (std::vector<std::string>{"position", "source", "provider_type", "provider_id",
                                        "timestamp_generated", "timestamp_sent", "crs", "floor",
                                        "elevation_ref"}));
    EXPECT_EQ(location["position"].dump(), R"({"type":"Point","coordinates":[1.5,2.25,0.0]})");
    EXPECT_EQ(location["timestamp_generated"], "2026-12-25T04:10:51.085Z");

    const auto angle = app::angle_payload("FACE00000001", "02:F1:A7:91:01:02", 12.5, -3.0, 7);
    EXPECT_EQ(
        angle.dump(),
        R"({"tag":"FACE00000001","anchor":"02F1A7910102","azimuth":12.5,"elevation":-3.0,"time":7})");
    const auto status = app::server_status_payload(false, "hall-pc", "0.1.0", 0);
    EXPECT_EQ(
        status.dump(),
        R"({"status":"offline","server":"hall-pc","version":"0.1.0","start_time":"1970-01-01T00:00:00.000Z","start_time_ms":0})");
}

// Tag ids and sites come from outside; as topic levels they must stay one level of their own.
TEST(MqttTopics, OnlyTextThatStaysOneTopicLevelIsAllowedInTopics) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        bool allowed;
    } cases[] = {
        {"FACE00000001", true},
        {"hall-7 east", true},
        {"Halle\xc3\xa4", true},  // UTF-8 beyond ASCII
        {std::string(64, 'a'), true},
        {"", false},
        {"FACE00000001\0spoof"s, false},  // would be cut at the NUL: another tag's topic
        {"SL/ASH/TAG", false},
        {"a+", false},
        {"#", false},
        {"tab\there", false},
        {"line\nbreak", false},
        {"esc\x1b[31m", false},
        {"del\x7f", false},
        {"c1\xc2\x85", false},  // U+0085, a control character
        {"bad\xff", false},     // not UTF-8
        {std::string(65, 'a'), false},
        {std::string(70000, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(app::topic_level_allowed(c.text), c.allowed);
    }
}

}  // namespace
