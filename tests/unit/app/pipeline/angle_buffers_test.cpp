// The tag buffers: pre-buffer and angle buffer sizes, medians over whole-degree truncations,
// clamping to the anchor's limits, and which lines count as samples.
#include <deque>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include <df_report/azimuth.hpp>

#include <lsq_locator/lsq_locator.hpp>
#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/beacon_angles.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

struct MedianCase {
    const char* name;
    std::vector<double> angles;
    double median;
};

class MedianOfTruncations : public ::testing::TestWithParam<MedianCase> {};

TEST_P(MedianOfTruncations, TruncatesTowardZeroBeforeTakingTheMedian) {
    std::deque<app::report_angles> records;
    for (double angle : GetParam().angles) records.push_back({angle, -angle, 0});
    EXPECT_EQ(app::get_median_from_buffer(records, app::angle_key::angle1), GetParam().median);
    EXPECT_EQ(app::get_median_from_buffer(records, app::angle_key::angle2), -GetParam().median);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MedianOfTruncations,
    ::testing::Values(MedianCase{"JustBelowThirty", {29.999999999999996}, 29},
                      MedianCase{"NegativeFraction", {-12.7}, -12},
                      MedianCase{"EvenCountMeanOfMiddle", {-12.7, 29.999999999999996}, 8.5},
                      MedianCase{"OddCount", {3, 1.9, 2.5}, 2},
                      MedianCase{"UnsortedEven", {4, 1, 3.9, 2}, 2.5},
                      MedianCase{"Repeated", {5, 5, 5, 7}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ButtonCounter, CommonValueOrMinusOne) {
    EXPECT_EQ(app::get_button_counter_value({{0, 0, 0}, {1, 1, 0}}), 0);
    EXPECT_EQ(app::get_button_counter_value({{0, 0, 3}, {1, 1, 3}}), 3);
    EXPECT_EQ(app::get_button_counter_value({{0, 0, 0}, {1, 1, 1}}), -1);
}

class AngleBuffers : public PipelineTest {
  protected:
    void SetUp() override {
        PipelineTest::SetUp();
        anchor = make_anchor("02:F1:A7:01:01:02");
        state.anchors.replace({anchor});
    }
    void feed(int azimuth, int elevation, const std::string& tag = "FACE00000001") {
        app::get_angle_from_urc(state, report_line(tag, azimuth, elevation, "02F1A7010102"),
                                anchor.get(), *state.anchors.snapshot());
    }
    const app::BeaconAngles& beacon() const { return beacons(anchor).at(0); }
    app::anchor_ptr anchor;
};

TEST_F(AngleBuffers, FirstReportCreatesBuffersWithoutMedianSecondTakesMeanOfTwo) {
    feed(0, 10);
    ASSERT_EQ(beacons(anchor).size(), 1u);
    EXPECT_EQ(beacon().beacon_id, "FACE00000001");
    EXPECT_EQ(beacon().beacon_angles_pre_buf.size(), 1u);
    EXPECT_TRUE(beacon().beacon_angles.empty());
    EXPECT_EQ(beacon().last_updated_ms, 0);

    feed(0, 21);
    ASSERT_EQ(beacon().beacon_angles.size(), 1u);
    EXPECT_EQ(beacon().beacon_angles[0].medianV, 15.5);
    EXPECT_EQ(beacon().beacon_angles[0].medianH, 0);
    EXPECT_GT(beacon().last_updated_ms, 0);
    EXPECT_EQ(sample_count(anchor), 2);
}

TEST_F(AngleBuffers, FortyReportsLeaveThirtyOneAndEightAndTheLastMedianSpansThirtyTwo) {
    // Elevations 0..39: the last 32 are 8..39, whose median is 23.5 (33 values would give 23,
    // 31 values 24).
    for (int i = 0; i < 40; ++i) feed(0, i);
    EXPECT_EQ(beacon().beacon_angles_pre_buf.size(), 31u);
    ASSERT_EQ(beacon().beacon_angles.size(), 8u);
    EXPECT_EQ(beacon().beacon_angles.back().medianV, 23.5);
    EXPECT_EQ(beacon().beacon_angles.front().medianV, 16.5);  // 33rd report: over 1..32
}

TEST_F(AngleBuffers, CorrectedAzimuthJustBelowThirtyEntersAsTwentyNine) {
    ASSERT_EQ(df_report::make_phi(30, 0), 29.999999999999996);
    feed(30, 0);
    feed(30, 0);
    EXPECT_EQ(beacon().beacon_angles.back().medianH, 29);
}

TEST_F(AngleBuffers, MedianRecordKeepsItsKeysInOrder) {
    feed(0, 1);
    feed(0, 2);
    const auto record = beacon().beacon_angles.back().to_json();
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"medianH", "medianV", "button",
                                              "debug_update_angles_thread"}));
    const auto& debug = record["debug_update_angles_thread"];
    keys.clear();
    for (const auto& item : debug.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp_utc_ms", "timestamp_utc_str",
                                              "last_anchor", "last_uudf", "last_urc_dict"}));
    EXPECT_EQ(debug["last_anchor"], "02:F1:A7:01:01:02");
    EXPECT_EQ(debug["last_urc_dict"]["angle2"], 2);
}

struct ClampCase {
    const char* name;
    nlohmann::ordered_json angle_min;
    nlohmann::ordered_json angle_max;
    double angle1;            // expected, from a raw azimuth of 75 at elevation -80 (corrected: 90)
    int angle2;               // expected, from -80
    const char* angle1_text;  // as the record writes it: a clamped angle is the whole limit
};

class Clamping : public PipelineTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(Clamping, LimitsApplyBeforeBuffering) {
    std::optional<app::anchor_config> config;
    if (!GetParam().angle_min.is_null()) {
        config = pose(0, 0, 0);
        (*config)["angleMin"] = GetParam().angle_min;
        (*config)["angleMax"] = GetParam().angle_max;
    }
    auto anchor = make_anchor("02:F1:A7:01:01:02", config);
    state.anchors.replace({anchor});
    for (int i = 0; i < 2; ++i) {
        try {
            app::get_angle_from_urc(state, report_line("FACE00000001", 75, -80, "02F1A7010102"),
                                    anchor.get(), *state.anchors.snapshot());
        } catch (const lsq_locator::SingularMatrix&) {
            // One configured anchor cannot fix a position; the median is buffered all the same.
        }
    }
    const auto& beacon = beacons(anchor).at(0);
    EXPECT_EQ(beacon.beacon_angles_pre_buf.back().angle1, GetParam().angle1);
    EXPECT_EQ(beacon.beacon_angles_pre_buf.back().angle2, GetParam().angle2);
    const auto record = beacon.beacon_angles.back().debug.last_urc_dict->to_json();
    EXPECT_EQ(record["angle1"].get<double>(), GetParam().angle1);
    EXPECT_EQ(record["angle2"].get<int>(), GetParam().angle2);
    EXPECT_EQ(record["angle1"].dump(), GetParam().angle1_text);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Clamping,
    ::testing::Values(ClampCase{"Numbers", -60, 60, 60, -60, "60"},
                      ClampCase{"Texts", "-60", "60", 60, -60, "60"},
                      ClampCase{"FractionsTruncated", -60.9, "60.7", 60, -60, "60"},
                      ClampCase{"WideLimits", -90, 90, 90, -80, "90.0"},
                      ClampCase{"Unconfigured", nullptr, nullptr, 90, -80, "90.0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AngleLimit, RejectsWhatIsNoNumber) {
    for (const auto& bad :
         {nlohmann::ordered_json("abc"), nlohmann::ordered_json(""), nlohmann::ordered_json("60x"),
          nlohmann::ordered_json(nullptr), nlohmann::ordered_json::array()}) {
        EXPECT_THROW(app::angle_limit(bad), std::runtime_error) << bad.dump();
    }
}

TEST_F(PipelineTest, AnchorWithoutLimitKeyFailsTheLineButKeepsCounting) {
    auto config = pose(0, 0, 0);
    config.erase("angleMax");
    auto anchor = make_anchor("02:F1:A7:01:01:02", config);
    state.anchors.replace({anchor});
    EXPECT_THROW(app::get_angle_from_urc(state, report_line("FACE00000001", 0, 0, "02F1A7010102"),
                                         anchor.get(), *state.anchors.snapshot()),
                 std::runtime_error);
    EXPECT_TRUE(beacons(anchor).empty());
}

TEST_F(PipelineTest, UdpReportsGoToTheAnchorOfTheirIdAndUnknownOnesAreNotCounted) {
    auto known = make_anchor("02:F1:A7:01:01:02");
    state.anchors.replace({known});
    const auto list = state.anchors.snapshot();
    app::get_angle_from_urc(state, report_line("FACE00000001", 0, 0, "02F1A7010102"), nullptr,
                            *list);
    app::get_angle_from_urc(state, report_line("FACE00000001", 0, 0, "02F1A7FFFFFF"), nullptr,
                            *list);
    app::get_angle_from_urc(state, "OK", nullptr, *list);
    EXPECT_EQ(sample_count(known), 1);
    EXPECT_EQ(beacons(known).size(), 1u);
}

TEST_F(PipelineTest, BytesThatAreNotUtf8FailTheLineAndBufferNothing) {
    auto anchor = make_anchor("02:F1:A7:01:01:02");
    state.anchors.replace({anchor});
    EXPECT_THROW(app::get_angle_from_urc(state, report_line("FACE\xff", 0, 0, "02F1A7010102"),
                                         anchor.get(), *state.anchors.snapshot()),
                 std::runtime_error);
    EXPECT_EQ(sample_count(anchor), 0);
}

}  // namespace
