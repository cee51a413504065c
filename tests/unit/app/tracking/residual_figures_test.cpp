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
    app::add_residual_status(status, two_anchors());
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
        two_anchors(), {"02:F1:A7:91:01:02", "02:F1:A7:91:01:02", "02:F1:A7:92:02:02"});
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

}  // namespace
