// The lean stream's content: per tag the smoothed position, the newest report's time and the
// anchors used; and per client only what changed since its last message.
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/pipeline/calculation.hpp"
#include "app/pipeline/lean_positions.hpp"
#include "pipeline_fixture.hpp"

namespace {

using nlohmann::ordered_json;
using namespace pipeline_test;

app::lean_position at(const std::string& tag, double x, double y = 0, double z = 0,
                      std::int64_t time = 1700000000000, std::size_t anchors = 4) {
    return {tag, x, y, z, time, anchors};
}

ordered_json parsed(const std::string& text) {
    return text.empty() ? ordered_json() : ordered_json::parse(text);
}

TEST(PositionChanges, SendsATagOnlyWhenItsPositionChanged) {
    struct Step {
        std::vector<app::lean_position> positions;
        std::vector<std::string> sent;  // tags in the message, in order; none: no message
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"first message holds every tag", {{{at("A", 1), at("B", 2)}, {"A", "B"}}}},
        {"unchanged tags are not resent",
         {{{at("A", 1), at("B", 2)}, {"A", "B"}}, {{at("A", 1), at("B", 2)}, {}}}},
        {"only the tag that moved",
         {{{at("A", 1), at("B", 2)}, {"A", "B"}}, {{at("A", 1), at("B", 2.5)}, {"B"}}}},
        {"a change in y or z alone counts",
         {{{at("A", 1, 1, 1), at("B", 2, 2, 2)}, {"A", "B"}},
          {{at("A", 1, 1.25, 1), at("B", 2, 2, 2.25)}, {"A", "B"}}}},
        {"a new time or anchor count alone does not",
         {{{at("A", 1)}, {"A"}}, {{at("A", 1, 0, 0, 1700000000999, 3)}, {}}}},
        {"a tag that comes later is sent when it comes",
         {{{at("A", 1)}, {"A"}}, {{at("A", 1), at("C", 7)}, {"C"}}}},
        // A client's memory holds only the tags of the newest positions, so made-up ids that
        // come and go do not pile up in it; a tag that comes back is sent again.
        {"a tag that left is forgotten and sent again when it comes back where it was",
         {{{at("A", 1), at("B", 2)}, {"A", "B"}},
          {{at("A", 1)}, {}},
          {{at("A", 1), at("B", 2)}, {"B"}}}},
        {"moving back to an earlier position is a change",
         {{{at("A", 1)}, {"A"}}, {{at("A", 2)}, {"A"}}, {{at("A", 1)}, {"A"}}}},
        {"a move below half a millimetre is not a change",
         {{{at("A", 1)}, {"A"}}, {{at("A", 1.0004)}, {}}, {{at("A", 1.0006)}, {"A"}}}},
        {"nothing to stream", {{{}, {}}}},
    };
    for (const auto& c : cases) {
        app::position_changes changes;
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            const auto message = parsed(changes.next_message(c.steps[s].positions));
            std::vector<std::string> tags;
            if (!message.is_null()) {
                for (const auto& record : message) tags.push_back(record.at("tag"));
            }
            EXPECT_EQ(tags, c.steps[s].sent) << c.name << ", step " << s;
        }
    }
}

TEST(PositionChanges, ARecordHoldsExactlyTheLeanKeys) {
    app::position_changes changes;
    auto position = at("FACE00000001", 1.5, 2.25, -0.5, 1700000000123, 2);
    position.anchor_ids = {"02:F1:A7:91:01:02", "02:F1:A7:93:03:02"};
    position.floor = 1;
    const auto message = parsed(changes.next_message({position}));
    EXPECT_EQ(message, ordered_json::parse(R"([{"tag": "FACE00000001", "x": 1.5, "y": 2.25,
        "z": -0.5, "time": 1700000000123, "anchors": 2,
        "anchor_ids": ["02:F1:A7:91:01:02", "02:F1:A7:93:03:02"], "floor": 1}])"));
    std::vector<std::string> keys;
    for (const auto& item : message[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"tag", "x", "y", "z", "time", "anchors", "anchor_ids",
                                              "floor"}));
}

TEST(PositionChanges, TheAnchorListIsSentWhenItIsNewToTheClient) {
    const auto with = [](double x, std::vector<std::string> ids) {
        auto position = at("A", x);
        position.anchor_ids = std::move(ids);
        return position;
    };
    struct Step {
        app::lean_position position;
        bool sent_with_ids;
    };
    const Step steps[] = {
        {with(1, {"m1", "m2"}), true},        // first time
        {with(2, {"m1", "m2"}), false},       // moved, same anchors
        {with(3, {"m1", "m3"}), true},        // another anchor
        {with(4, {"m1", "m3", "m4"}), true},  // one more
        {with(5, {"m1", "m3", "m4"}), false},
    };
    app::position_changes changes;
    for (std::size_t s = 0; s < std::size(steps); ++s) {
        const auto message = parsed(changes.next_message({steps[s].position}));
        ASSERT_EQ(message.size(), 1u) << "step " << s;
        EXPECT_EQ(message[0].contains("anchor_ids"), steps[s].sent_with_ids) << "step " << s;
        if (steps[s].sent_with_ids) {
            EXPECT_EQ(message[0]["anchor_ids"], steps[s].position.anchor_ids);
        }
    }
    // A second client is a client of its own: the list comes with its first message.
    app::position_changes other;
    EXPECT_TRUE(parsed(other.next_message({steps[4].position}))[0].contains("anchor_ids"));
}

TEST(PositionChanges, CoordinatesAreWrittenToTheMillimetre) {
    app::position_changes changes;
    const std::string text =
        changes.next_message({at("FACE00000001", 2.1234567890123, 3.99951, -0.0001)});
    EXPECT_NE(text.find(R"("x":2.123,"y":4.0,"z":0.0,)"), std::string::npos) << text;
}

// Gives `anchor` medians for `tag`, the newest taken at `updated_ms`.
void give_medians(app::tag_buffers& tags, const app::Anchor& anchor, const std::string& tag,
                  double h, std::int64_t updated_ms) {
    app::BeaconAngles beacon;
    beacon.beacon_id = tag;
    beacon.beacon_angles.push_back({h, 0, 0, {}});
    beacon.last_updated_ms = updated_ms;
    tags.of(anchor).beacons.push_back(std::move(beacon));
}

class LeanPositions : public PipelineTest {};

TEST_F(LeanPositions, CarryTheNewestReportTimeAndTheAnchorsUsed) {
    // The fourth anchor is unconfigured: it saw the tag but its angles are not in the position.
    auto list = square_anchors();
    list[3] = make_anchor(kSquare[3].mac);
    const double tag_x = 2, tag_y = 3.5;
    const std::int64_t updated[] = {1700000000100, 1700000000400, 1700000000200, 1700000000900};
    for (std::size_t i = 0; i < list.size(); ++i) {
        const double h = kSquare[i].azimuth -
                         std::atan2(tag_y - kSquare[i].y, tag_x - kSquare[i].x) * 180 / M_PI;
        give_medians(state.tags, *list[i], "FACE00000001", h, updated[i]);
    }
    auto result = std::make_shared<const app::position_list>(
        app::calculate_coordinates(list, state.tags, std::shared_ptr<const app::report_debug>()));

    const auto lean = app::lean_positions({result});
    ASSERT_EQ(lean.size(), 1u);
    EXPECT_EQ(lean[0].tag, "FACE00000001");
    EXPECT_NEAR(lean[0].x, tag_x, 1e-9);
    EXPECT_NEAR(lean[0].y, tag_y, 1e-9);
    EXPECT_EQ(lean[0].time, 1700000000400);  // the newest of the three anchors used
    EXPECT_EQ(lean[0].anchors, 3u);
    EXPECT_EQ(lean[0].anchor_ids,
              (std::vector<std::string>{kSquare[0].mac, kSquare[1].mac, kSquare[2].mac}));
}

TEST_F(LeanPositions, AreSmoothedOverTheBufferedLists) {
    auto list_with = [](double x, std::int64_t time) {
        app::position_result record;
        record.beaconId = "T";
        record.x = x;
        record.newest_report_ms = time;
        app::position_list list;
        list.push_back(std::move(record));
        return std::make_shared<const app::position_list>(std::move(list));
    };
    const auto lean = app::lean_positions({list_with(1, 10), list_with(2, 20), list_with(6, 30)});
    ASSERT_EQ(lean.size(), 1u);
    EXPECT_DOUBLE_EQ(lean[0].x, 3);
    EXPECT_EQ(lean[0].time, 30);
    EXPECT_TRUE(app::lean_positions({}).empty());
}

}  // namespace
