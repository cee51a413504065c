// The calculation pass: which tags are complete, the engine input per anchor, and the result
// records.
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/calculation.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

// Gives `anchor` medians (H, V) for `tag` directly, as the reading loop would have.
void give_medians(app::tag_buffers& tags, const app::Anchor& anchor, const std::string& tag,
                  std::vector<double> h, double v = 0, std::int64_t button = 0) {
    app::BeaconAngles beacon;
    beacon.beacon_id = tag;
    for (double value : h) beacon.beacon_angles.push_back({value, v, button, {}});
    tags.of(anchor).beacons.push_back(std::move(beacon));
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

class Calculation : public PipelineTest {};

TEST_F(Calculation, SolvesACompleteTagAndKeepsTheRecordKeysInOrder) {
    auto list = square_anchors();
    const double tag_x = 2, tag_y = 3.5;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const double h = kSquare[i].azimuth -
                         std::atan2(tag_y - kSquare[i].y, tag_x - kSquare[i].x) * 180 / M_PI;
        give_medians(state.tags, *list[i], "FACE00000001", {h - 1, h + 1});
    }
    const nlohmann::ordered_json debug = {{"beacon_last_updated_ms", 1}};
    const auto result = app::calculate_coordinates(list, state.tags, &debug);
    ASSERT_EQ(result.size(), 1u);
    const auto& record = result[0];
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"beaconId", "x", "y", "z", "orvanex", "orvaney", "orvanez",
                                        "anglesH", "anglesV", "button", "lat", "long",
                                        "debug_calculate_coordinates"}));
    EXPECT_EQ(record["beaconId"], "FACE00000001");
    EXPECT_NEAR(record["x"].get<double>(), tag_x, 1e-9);
    EXPECT_NEAR(record["y"].get<double>(), tag_y, 1e-9);
    EXPECT_NEAR(record["z"].get<double>(), 0, 1e-9);
    EXPECT_EQ(record["anglesH"].size(), 4u);
    EXPECT_EQ(record["anglesH"][1][0], kSquare[1].mac);
    EXPECT_EQ(record["anglesH"][1][2], 135);
    EXPECT_EQ(record["anglesV"][3], nlohmann::ordered_json::array({kSquare[3].mac, 0.0, 0}));
    EXPECT_EQ(record["button"], 0);
    EXPECT_EQ(
        keys_of(record["debug_calculate_coordinates"]),
        (std::vector<std::string>{"timestamp_cc_utc_ms", "timestamp_cc_utc_str", "param_debug"}));
    EXPECT_EQ(record["debug_calculate_coordinates"]["param_debug"], debug);
}

TEST_F(Calculation, IncompleteUnconfiguredOrSameMacListsGiveNoRecord) {
    struct Case {
        const char* name;
        std::vector<app::anchor_ptr> anchors;
        std::size_t anchors_with_medians;
    };
    auto twins = std::vector<app::anchor_ptr>{make_anchor("02:F1:A7:01:01:02", pose(0, 0, 45)),
                                              make_anchor("02:F1:A7:01:01:02", pose(6, 0, 135))};
    const Case cases[] = {
        {"tag heard by three of four anchors", square_anchors(), 3},
        {"no anchor configured", square_anchors(false), 4},
        {"two anchors with equal MAC texts", twins, 2},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i < c.anchors_with_medians; ++i) {
            give_medians(state.tags, *c.anchors[i], "FACE00000001", {10, 12}, 3);
        }
        EXPECT_TRUE(app::calculate_coordinates(c.anchors, state.tags).empty()) << c.name;
    }
}

TEST_F(Calculation, UnconfiguredAnchorIsLeftOutOfTheSolveButCounts) {
    auto list = square_anchors();
    list.push_back(make_anchor("02:F1:A7:95:05:02"));
    const double tag_x = 4, tag_y = 1;
    for (std::size_t i = 0; i < 4; ++i) {
        const double h = kSquare[i].azimuth -
                         std::atan2(tag_y - kSquare[i].y, tag_x - kSquare[i].x) * 180 / M_PI;
        give_medians(state.tags, *list[i], "FACE00000001", {h});
    }
    EXPECT_TRUE(app::calculate_coordinates(list, state.tags).empty());

    give_medians(state.tags, *list[4], "FACE00000001", {0});
    const auto result = app::calculate_coordinates(list, state.tags);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0]["anglesH"].size(), 4u);
    EXPECT_NEAR(result[0]["x"].get<double>(), tag_x, 1e-9);
}

TEST_F(Calculation, TagsComeInFirstAppearanceOrderAndButtonStateFollowsTheLastAnchor) {
    auto list = square_anchors();
    for (std::size_t i = 0; i < list.size(); ++i) {
        give_medians(state.tags, *list[i], i == 0 ? "B" : "A", {0, 1}, 0);
        give_medians(state.tags, *list[i], i == 0 ? "A" : "B", {0, 1}, 0, i == 3 ? 1 : 0);
    }
    state.tags.of(*list[3]).beacons[1].beacon_angles.back().button =
        0;  // last anchor's buffer for "B": 1, 0
    const auto result = app::calculate_coordinates(list, state.tags);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]["beaconId"], "B");
    EXPECT_EQ(result[1]["beaconId"], "A");
    EXPECT_EQ(result[0]["button"], -1);
    EXPECT_EQ(result[1]["button"], 0);
}

TEST_F(Calculation, AConfigurationWithoutANumericPoseKeyFailsThePass) {
    const nlohmann::ordered_json unreadable[] = {"1.0 m", "", "NaN", "inf", "1e999", true, nullptr};
    for (const char* key : {"x", "y", "z", "azimuthAngle", "tiltAngle"}) {
        for (const auto& value : unreadable) {
            auto list = square_anchors();
            auto config = pose(0, 0, 45);
            config[key] = value;
            list[0]->set_config(config);
            for (auto& anchor : list) give_medians(state.tags, *anchor, "FACE00000001", {0, 1});
            EXPECT_THROW(app::calculate_coordinates(list, state.tags), std::runtime_error)
                << key << " " << value.dump();
        }
    }
}

TEST_F(Calculation, PoseValuesGivenAsDecimalTextSolveAsTheirNumbers) {
    const double tag_x = 2, tag_y = 3.5;
    auto as_numbers = square_anchors();
    auto as_text = square_anchors();
    for (std::size_t i = 0; i < kSquare.size(); ++i) {
        const double h = kSquare[i].azimuth -
                         std::atan2(tag_y - kSquare[i].y, tag_x - kSquare[i].x) * 180 / M_PI;
        give_medians(state.tags, *as_numbers[i], "FACE00000001", {h - 1, h + 1});
        give_medians(state.tags, *as_text[i], "FACE00000001", {h - 1, h + 1});
        auto config = pose(kSquare[i].x, kSquare[i].y, kSquare[i].azimuth, 0.5, 0.25);
        for (const char* key : {"x", "y", "z", "azimuthAngle", "tiltAngle"}) {
            config[key] = " " + nlohmann::ordered_json(config[key]).dump() + " ";
        }
        as_text[i]->set_config(config);
        as_numbers[i]->set_config(pose(kSquare[i].x, kSquare[i].y, kSquare[i].azimuth, 0.5, 0.25));
    }
    const auto expected = app::calculate_coordinates(as_numbers, state.tags);
    const auto result = app::calculate_coordinates(as_text, state.tags);
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(expected.size(), 1u);
    for (const char* key : {"x", "y", "z"}) {
        EXPECT_DOUBLE_EQ(result[0][key].get<double>(), expected[0][key].get<double>()) << key;
    }
    // The stored values are copied unchanged into the angle triples.
    EXPECT_EQ(result[0]["anglesH"][0][2], " 45.0 ");
}

TEST(EngineInput, TiltedAnchorTurnsIntoRotationsAndEngineAngles) {
    const auto input = app::make_pos_anchor(pose(0, 0, 45, 10, 2.5), 12, -30);
    EXPECT_EQ(input.x, 0);
    EXPECT_EQ(input.y, 0);
    EXPECT_EQ(input.z, 2.5);
    EXPECT_EQ(input.w, 1);
    EXPECT_EQ(input.rot.angle, (std::vector<double>{45, -10}));
    EXPECT_EQ(input.rot.axis, (std::vector<std::string>{"z", "y"}));
    EXPECT_DOUBLE_EQ(input.lm.phi, -12 * M_PI / 180);
    EXPECT_DOUBLE_EQ(input.lm.theta, 120 * M_PI / 180);
}

TEST_F(Calculation, AveragedMediansReachTheEngineInputAndTheAngleTriples) {
    // Medians averaging H = 12 and V = -30 at the anchor (0, 0, 2.5), azimuth 45, tilt 10.
    auto list = square_anchors();
    list[0]->set_config(pose(0, 0, 45, 10, 2.5));
    for (auto& anchor : list) {
        app::BeaconAngles beacon;
        beacon.beacon_id = "FACE00000001";
        beacon.beacon_angles.push_back({10, -31, 0, {}});
        beacon.beacon_angles.push_back({14, -29, 0, {}});
        state.tags.of(*anchor).beacons.push_back(std::move(beacon));
    }
    try {
        const auto result = app::calculate_coordinates(list, state.tags);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0]["anglesH"][0],
                  nlohmann::ordered_json::array({kSquare[0].mac, 12.0, 45}));
        EXPECT_EQ(result[0]["anglesV"][0],
                  nlohmann::ordered_json::array({kSquare[0].mac, -30.0, 10}));
    } catch (const lsq_locator::SingularMatrix&) {
        FAIL() << "four anchors in general position must solve";
    }
}

TEST_F(Calculation, ParallelLinesOfSightFailWithTheEngineError) {
    auto list = std::vector<app::anchor_ptr>{make_anchor("02:F1:A7:01:01:02", pose(0, 0, 0)),
                                             make_anchor("02:F1:A7:02:02:02", pose(0, 1, 0))};
    for (auto& anchor : list) give_medians(state.tags, *anchor, "FACE00000001", {0});
    EXPECT_THROW(app::calculate_coordinates(list, state.tags), lsq_locator::SingularMatrix);
}

}  // namespace

// A configuration is read once when it is set, but a fault in it still shows where the key is
// needed: the limits at each report, the pose in each pass, with the message of the key that
// is read first.
struct ConfigFault {
    const char* name;
    nlohmann::ordered_json config;
    const char* report_error;  // thrown by each report of the anchor, or null
    const char* pass_error;    // thrown by the pass, or null
};

nlohmann::ordered_json without(nlohmann::ordered_json config, const char* key) {
    config.erase(key);
    return config;
}
nlohmann::ordered_json with(nlohmann::ordered_json config, const char* key,
                            nlohmann::ordered_json value) {
    config[key] = std::move(value);
    return config;
}

class ConfigFaults : public PipelineTest, public ::testing::WithParamInterface<ConfigFault> {};

TEST_P(ConfigFaults, AreAcceptedWhenSetAndRaisedWhereTheKeyIsNeeded) {
    auto list = square_anchors();
    state.anchors.replace(list);
    for (auto& anchor : list) give_medians(state.tags, *anchor, "FACE00000001", {0, 1});
    ASSERT_NO_THROW(list[0]->set_config(GetParam().config));
    ASSERT_TRUE(list[0]->pose());

    const auto message_of = [](const auto& run) -> std::string {
        try {
            run();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "";
    };
    const std::string report_message = message_of([&] {
        app::get_angle_from_urc(state, report_line("FACE00000002", 0, 0, kSquare[0].bare),
                                list[0].get(), list);
    });
    EXPECT_EQ(report_message, GetParam().report_error ? GetParam().report_error : "");
    const std::string pass_message =
        message_of([&] { app::calculate_coordinates(list, state.tags); });
    EXPECT_EQ(pass_message, GetParam().pass_error ? GetParam().pass_error : "");

    // A sound configuration set afterwards is the one the next pass uses.
    list[0]->set_config(pose(kSquare[0].x, kSquare[0].y, kSquare[0].azimuth));
    EXPECT_NO_THROW(app::calculate_coordinates(list, state.tags));
}

const nlohmann::ordered_json kSound = pose(0, 0, 45);

INSTANTIATE_TEST_SUITE_P(
    Configurations, ConfigFaults,
    ::testing::Values(ConfigFault{"NoX", without(kSound, "x"), nullptr,
                                  "anchor configuration has no number \"x\""},
                      ConfigFault{"TextZ", with(kSound, "z", "1.0 m"), nullptr,
                                  "anchor configuration has no number \"z\""},
                      ConfigFault{"NoAzimuthBeforeNoX",
                                  without(without(kSound, "x"), "azimuthAngle"), nullptr,
                                  "anchor configuration has no \"azimuthAngle\""},
                      ConfigFault{"NullTilt", with(kSound, "tiltAngle", nullptr), nullptr,
                                  "anchor configuration has no number \"tiltAngle\""},
                      ConfigFault{"NoAngleMin", without(kSound, "angleMin"),
                                  "anchor configuration has no \"angleMin\"", nullptr},
                      ConfigFault{"TextAngleMax", with(kSound, "angleMax", "wide"),
                                  "angle limit is no number: \"wide\"", nullptr},
                      ConfigFault{"NoObject", nlohmann::ordered_json::array({1, 2}),
                                  "anchor configuration has no \"angleMin\"",
                                  "anchor configuration has no \"azimuthAngle\""}),
    [](const auto& info) { return std::string(info.param.name); });
