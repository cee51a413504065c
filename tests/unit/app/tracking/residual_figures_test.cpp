#include "app/tracking/residual_figures.hpp"

#include <gtest/gtest.h>

namespace {

std::vector<tracking::anchor_figures> two_anchors() {
    tracking::anchor_figures a;
    a.anchor = "02:F1:A7:91:01:02";
    a.accepted = 400;
    a.rejected = 3;
    a.phi_mean_deg = -2.5;  // the engine's phi: the anchor's azimuth is 2.5 degrees too large
    a.phi_spread_deg = 2.1;
    a.theta_mean_deg = 0.25;
    a.theta_spread_deg = 1.9;
    tracking::anchor_figures gone = a;
    gone.anchor = "02:F1:A7:99:09:02";  // no longer in the anchor list
    return {a, gone};
}

TEST(ResidualFigures, StatusGivesEachListedAnchorItsResidualsInItsOwnAngles) {
    nlohmann::ordered_json status = {
        {"anchors", {{{"mac", "02:F1:A7:91:01:02"}}, {{"mac", "02:F1:A7:92:02:02"}}}}};
    app::add_residual_status(status, two_anchors(), 3.0);
    const auto& heard = status["anchors"][0]["residuals"];
    EXPECT_EQ(heard["bearings"], 400);
    EXPECT_EQ(heard["rejected"], 3);
    EXPECT_DOUBLE_EQ(heard["azimuth_mean_deg"].get<double>(), 2.5);
    EXPECT_DOUBLE_EQ(heard["azimuth_spread_deg"].get<double>(), 2.1);
    EXPECT_DOUBLE_EQ(heard["elevation_mean_deg"].get<double>(), -0.25);
    EXPECT_DOUBLE_EQ(heard["elevation_spread_deg"].get<double>(), 1.9);
    EXPECT_TRUE(status["anchors"][1]["residuals"].is_null());
    EXPECT_EQ(status["anchors"].size(), 2u);
}

TEST(ResidualFigures, MetricsHoldTheListedAnchorsOnly) {
    const std::string text = app::residual_metrics_text(
        two_anchors(), {"02:F1:A7:91:01:02", "02:F1:A7:91:01:02", "02:F1:A7:92:02:02"}, 3.0);
    EXPECT_NE(text.find("# TYPE aoa_anchor_residual_mean_degrees gauge"), std::string::npos);
    EXPECT_NE(
        text.find(
            "aoa_anchor_residual_mean_degrees{angle=\"azimuth\",mac=\"02:F1:A7:91:01:02\"} 2.5"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("aoa_anchor_bearings_rejected_total{mac=\"02:F1:A7:91:01:02\"} 3"),
              std::string::npos);
    EXPECT_EQ(text.find("02:F1:A7:99:09:02"), std::string::npos);
    EXPECT_EQ(text.find("02:F1:A7:92:02:02"), std::string::npos);
}

struct AlignmentCase {
    const char* name;
    std::uint64_t bearings;
    double azimuth_mean_deg, elevation_mean_deg;
    app::alignment expected;
};

class AlignmentRule : public ::testing::TestWithParam<AlignmentCase> {};

TEST_P(AlignmentRule, FlagsAMeanBeyondTheThresholdOnceEnoughBearingsStandBehindIt) {
    const auto& c = GetParam();
    EXPECT_EQ(app::alignment_of(c.bearings, c.azimuth_mean_deg, c.elevation_mean_deg, 3.0),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlignmentRule,
    ::testing::Values(AlignmentCase{"Within", 400, 2.9, -2.9, app::alignment::ok},
                      AlignmentCase{"AtTheThreshold", 400, 3.0, 3.0, app::alignment::ok},
                      AlignmentCase{"BeyondOnAzimuth", 400, 3.2, 0.1, app::alignment::check},
                      AlignmentCase{"BeyondOnElevation", 400, 0.1, 4.0, app::alignment::check},
                      AlignmentCase{"NegativeMeanBeyond", 400, -5.0, 0.0, app::alignment::check},
                      AlignmentCase{"NegativeElevationBeyond", 400, 0.0, -3.1,
                                    app::alignment::check},
                      AlignmentCase{"TooFewBearings", app::kAlignmentMinBearings - 1, 10.0, 10.0,
                                    app::alignment::unknown},
                      AlignmentCase{"JustEnoughBearings", app::kAlignmentMinBearings, 10.0, 0.0,
                                    app::alignment::check}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine's means change sign on the way to the anchor's terms; the flag follows the anchor's.
TEST(ResidualFigures, StatusAndMetricsFlagTheMisalignedAnchor) {
    auto figures = two_anchors();  // the first: azimuth +2.5, elevation -0.25, 400 bearings
    tracking::anchor_figures off = figures[0];
    off.anchor = "02:F1:A7:92:02:02";
    off.phi_mean_deg = 4.0;  // azimuth -4 degrees
    tracking::anchor_figures young = figures[0];
    young.anchor = "02:F1:A7:93:03:02";
    young.accepted = 20;
    young.phi_mean_deg = 9.0;
    figures = {figures[0], off, young};
    nlohmann::ordered_json status = {{"anchors",
                                      {{{"mac", "02:F1:A7:91:01:02"}},
                                       {{"mac", "02:F1:A7:92:02:02"}},
                                       {{"mac", "02:F1:A7:93:03:02"}},
                                       {{"mac", "02:F1:A7:94:04:02"}}}}};
    app::add_residual_status(status, figures, 3.0);
    EXPECT_EQ(status["anchors"][0]["alignment"], "ok");
    EXPECT_EQ(status["anchors"][1]["alignment"], "check alignment");
    EXPECT_TRUE(status["anchors"][2]["alignment"].is_null());
    EXPECT_TRUE(status["anchors"][3]["alignment"].is_null());
    // A tighter threshold flags the first anchor too.
    app::add_residual_status(status, figures, 2.0);
    EXPECT_EQ(status["anchors"][0]["alignment"], "check alignment");

    const std::string text = app::residual_metrics_text(
        figures, {"02:F1:A7:91:01:02", "02:F1:A7:92:02:02", "02:F1:A7:93:03:02"}, 3.0);
    EXPECT_NE(text.find("# TYPE aoa_anchor_misaligned gauge"), std::string::npos);
    EXPECT_NE(text.find("aoa_anchor_misaligned{mac=\"02:F1:A7:91:01:02\"} 0"), std::string::npos)
        << text;
    EXPECT_NE(text.find("aoa_anchor_misaligned{mac=\"02:F1:A7:92:02:02\"} 1"), std::string::npos);
    EXPECT_EQ(text.find("aoa_anchor_misaligned{mac=\"02:F1:A7:93:03:02\"}"), std::string::npos);
}

}  // namespace
