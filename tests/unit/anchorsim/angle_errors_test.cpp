#include <anchorsim/anchor_sim.hpp>
#include <anchorsim/angle_errors.hpp>
#include <anchorsim/command_line.hpp>
#include <anchorsim/tag_paths.hpp>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using anchorsim::AngleErrors;
using anchorsim::AngleErrorSettings;

std::optional<anchorsim::Settings> parse(std::vector<std::string> values, std::string* err) {
    std::vector<const char*> argv = {"anchorsim", "udp", "5000"};
    for (const auto& value : values) argv.push_back(value.c_str());
    std::ostringstream out, errors;
    auto parsed =
        anchorsim::parse_command_line(static_cast<int>(argv.size()), argv.data(), out, errors);
    *err = errors.str();
    return parsed.settings;
}

struct OptionCase {
    std::vector<std::string> values;
    bool accepted;
    AngleErrorSettings errors;
    std::optional<double> speed;
    int tags;
    std::optional<std::uint64_t> seed;
};

TEST(RealisticAngleOptions, ParseWithinTheirRangesAndRejectTheRest) {
    const OptionCase cases[] = {
        {{}, true, {}, std::nullopt, 1, std::nullopt},
        {{"--angle-noise", "2"}, true, {2, 0, 0}, std::nullopt, 1, std::nullopt},
        {{"--outliers", "0.05", "--dropouts", "0.2"},
         true,
         {0, 0.05, 0.2},
         std::nullopt,
         1,
         std::nullopt},
        {{"--speed", "0", "--tags", "3", "--seed", "7"}, true, {}, 0.0, 3, 7},
        {{"--angle-noise=5", "--speed=0.6", "--outliers=1", "--dropouts=0"},
         true,
         {5, 1, 0},
         0.6,
         1,
         std::nullopt},
        {{"--angle-noise", "-1"}, false, {}, std::nullopt, 1, std::nullopt},
        {{"--outliers", "1.5"}, false, {}, std::nullopt, 1, std::nullopt},
        {{"--dropouts", "-0.1"}, false, {}, std::nullopt, 1, std::nullopt},
        {{"--speed", "-0.6"}, false, {}, std::nullopt, 1, std::nullopt},
        {{"--tags", "0"}, false, {}, std::nullopt, 1, std::nullopt},
        {{"--tags", "101"}, false, {}, std::nullopt, 1, std::nullopt},
        {{"--tags", "two"}, false, {}, std::nullopt, 1, std::nullopt},
        {{"--seed", "-3"}, false, {}, std::nullopt, 1, std::nullopt},
        {{"--angle-noise"}, false, {}, std::nullopt, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& value : c.values) shown += "'" + value + "' ";
        SCOPED_TRACE(shown);
        std::string err;
        const auto settings = parse(c.values, &err);
        ASSERT_EQ(settings.has_value(), c.accepted) << err;
        if (!settings) {
            EXPECT_NE(err.find("Usage"), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(settings->angle_errors.noise_deg, c.errors.noise_deg);
        EXPECT_EQ(settings->angle_errors.outlier_share, c.errors.outlier_share);
        EXPECT_EQ(settings->angle_errors.dropout_share, c.errors.dropout_share);
        EXPECT_EQ(settings->speed_m_per_s, c.speed);
        EXPECT_EQ(settings->tags, c.tags);
        EXPECT_EQ(settings->seed, c.seed);
        EXPECT_EQ(settings->udp_port, 5000);
    }
}

// Each anchor reports each tag about --report-rate times a second: the pause after a pass.
TEST(RealisticAngleOptions, ReportRateSetsThePauseAfterEachPass) {
    const std::pair<std::vector<std::string>, std::optional<int>> cases[] = {
        {{}, 50},
        {{"--report-rate", "40"}, 25},
        {{"--report-rate", "200"}, 5},
        {{"--report-rate", "0"}, std::nullopt},
        {{"--report-rate", "201"}, std::nullopt},
        {{"--report-rate", "2.5"}, std::nullopt},
    };
    for (const auto& [values, pause_ms] : cases) {
        SCOPED_TRACE(values.empty() ? "default" : values.back());
        std::string err;
        const auto settings = parse(values, &err);
        ASSERT_EQ(settings.has_value(), pause_ms.has_value()) << err;
        if (settings) {
            EXPECT_EQ(settings->report_pause.count(), *pause_ms);
        }
    }
}

TEST(AngleErrors, WithoutSettingsDrawNothing) {
    AngleErrors errors({}, 1);
    for (int i = 0; i < 100; ++i) {
        const auto d = errors.draw();
        EXPECT_FALSE(d.dropped);
        EXPECT_FALSE(d.outlier_deg);
        EXPECT_EQ(d.azimuth_noise_deg, 0);
        EXPECT_EQ(d.elevation_noise_deg, 0);
    }
}

// Over a fixed seed, the shares and the noise's spread come out as asked, and the same seed
// repeats the same draws.
TEST(AngleErrors, SharesAndSpreadMatchTheSettings) {
    constexpr int kDraws = 20000;
    AngleErrors errors({2.0, 0.05, 0.2}, 42);
    AngleErrors again({2.0, 0.05, 0.2}, 42);
    int dropped = 0, outliers = 0, kept = 0;
    double sum = 0, squares = 0;
    for (int i = 0; i < kDraws; ++i) {
        const auto d = errors.draw();
        const auto e = again.draw();
        ASSERT_EQ(d.dropped, e.dropped);
        ASSERT_EQ(d.azimuth_noise_deg, e.azimuth_noise_deg);
        if (d.dropped) {
            ++dropped;
            continue;
        }
        ++kept;
        if (d.outlier_deg) {
            ++outliers;
            EXPECT_GE(*d.outlier_deg, -anchorsim::kFieldOfViewHalfDeg);
            EXPECT_LT(*d.outlier_deg, anchorsim::kFieldOfViewHalfDeg);
        }
        sum += d.azimuth_noise_deg;
        squares += d.azimuth_noise_deg * d.azimuth_noise_deg;
    }
    EXPECT_NEAR(static_cast<double>(dropped) / kDraws, 0.2, 0.015);
    EXPECT_NEAR(static_cast<double>(outliers) / kept, 0.05, 0.008);
    const double mean = sum / kept;
    EXPECT_NEAR(mean, 0, 0.06);
    EXPECT_NEAR(std::sqrt(squares / kept - mean * mean), 2.0, 0.06);
}

// Noise moves the truncated azimuth around the exact one; a reflection replaces it; the
// elevation carries only the noise.
TEST(AngleErrors, ReportGeometryAppliesTheDraw) {
    const anchorsim::Position anchor{0, 0, 0};
    const anchorsim::Position tag{0.5, 0.25, 0};  // a = atan(0.25 / 0.5) = 26.57 degrees
    const int facing = 45;
    const auto exact = anchorsim::report_geometry(anchor, facing, tag);
    EXPECT_EQ(exact.norm, 19);  // 90 - 26 - 45
    EXPECT_EQ(exact.alt, 0);
    struct Case {
        anchorsim::AngleDraw draw;
        int norm, alt;
    } const cases[] = {
        {{false, std::nullopt, 0.0, 0.0}, 19, 0},
        {{false, std::nullopt, -3.0, 2.5}, 22, 2},  // a smaller a is a larger bearing here
        {{false, std::nullopt, 3.0, -2.5}, 16, -2},
        {{false, -30.5, 1.0, 0.0}, 330, 0},
        {{false, 89.9, 0.0, 0.0}, 89, 0},
        {{false, std::nullopt, 70.0, 0.0}, 309, 0},  // a beyond 90 degrees: the bearing is -6
    };
    for (const auto& c : cases) {
        const auto g = anchorsim::report_geometry(anchor, facing, tag, c.draw);
        EXPECT_EQ(g.norm, c.norm);
        EXPECT_EQ(g.alt, c.alt);
    }
}

TEST(TagPaths, FirstTagKeepsItsPathAndFurtherTagsTheirOwn) {
    const auto one = anchorsim::tag_paths(1, std::nullopt);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x, 0.25);
    EXPECT_EQ(one[0].y, 0.75);
    EXPECT_EQ(one[0].speed_x, 0.1);
    EXPECT_EQ(one[0].speed_y, 0.01);

    for (const std::optional<double> speed :
         {std::optional<double>{}, std::optional(0.6), std::optional(0.0)}) {
        const auto paths = anchorsim::tag_paths(5, speed);
        ASSERT_EQ(paths.size(), 5u);
        const double expected = speed ? *speed / anchorsim::kDemoPlanMetres : std::hypot(0.1, 0.01);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_NEAR(std::hypot(paths[i].speed_x, paths[i].speed_y), expected, 1e-12);
            EXPECT_GE(paths[i].x, 0);
            EXPECT_LE(paths[i].x, 1);
            EXPECT_GE(paths[i].y, 0);
            EXPECT_LE(paths[i].y, 1);
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_GT(std::hypot(paths[i].x - paths[j].x, paths[i].y - paths[j].y), 0.05);
            }
        }
    }
}

}  // namespace
