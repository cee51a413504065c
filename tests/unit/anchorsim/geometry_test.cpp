#include <anchorsim/anchor_sim.hpp>
#include <anchorsim/layout.hpp>
#include <anchorsim/normalization.hpp>
#include <anchorsim/self_check.hpp>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captured_log.hpp"
#include "fixed_clock.hpp"

namespace {

using anchorsim_test::fixed_time;

using anchorsim::AnchorSim;

std::vector<std::string> fields_of(std::string line) {
    line = line.substr(line.find(':') + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::vector<std::string> fields;
    for (std::size_t start = 0;;) {
        const auto comma = line.find(',', start);
        fields.push_back(line.substr(start, comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

// The first four anchors as the simulator makes them; with four, normalising changes nothing.
class FourAnchors : public ::testing::Test {
  protected:
    FourAnchors() {
        for (int number = 1; number <= 4; ++number) {
            anchors.push_back(std::make_unique<AnchorSim>("COM9" + std::to_string(number),
                                                          90 + number, number, false, rows.shared(),
                                                          &fixed_time));
        }
        std::vector<AnchorSim*> list;
        for (auto& anchor : anchors) list.push_back(anchor.get());
        anchorsim::normalize_anchors(list);
    }
    int reported_azimuth(int n, double x, double y) {
        return std::stoi(fields_of(anchors[n]->calculateUUDF("FACE00000001", x, y, 0))[2]);
    }

    anchorsim_test::CapturedLog rows{"anchorlog"};
    std::vector<std::unique_ptr<AnchorSim>> anchors;
};

struct AzimuthCase {
    int anchor;  // layout index n
    double x, y;
    int azimuth;
};

TEST_F(FourAnchors, ReportsTheBearingRelativeToTheFacing) {
    const AzimuthCase cases[] = {
        // Anchor 0 at (0, 0) facing 45: the centre and the far corner lie straight ahead.
        {0, 1, 1, 0},
        {0, 0.5, 0.5, 0},
        {0, 1, 0, 45},
        // Along the y axis dx is replaced by the close distance: 89 degrees, not 90.
        {0, 0, 1, -44},
        // On the anchor itself.
        {0, 0, 0, 0},
        // Anchor 1 at (1, 0) facing 315.
        {1, 0, 0, -45},
        {1, 1, 1, 46},
        // The tag's start (0.25, 0.75) seen by each corner.
        {0, 0.25, 0.75, -26},
        {1, 0.25, 0.75, 0},
        {2, 0.25, 0.75, 0},
        {3, 0.25, 0.75, 27},
        // Behind anchor 0: the bearing difference of exactly 180 stays 180.
        {0, -1, -1, 180},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reported_azimuth(c.anchor, c.x, c.y), c.azimuth)
            << "anchor " << c.anchor << " tag (" << c.x << "," << c.y << ")";
    }
}

TEST_F(FourAnchors, LoggedReportCarriesThePositionAndWritesOneRow) {
    const std::string line = anchors[0]->calculateUUDF("FACE00000001", 0.25, 0.75, 0, true);
    EXPECT_EQ(line,
              "+UUDF:FACE00000001,-42,-26,0,-17,37,02F1A7910102,,1700000000000,2023-11-14 "
              "22:13:20.000,0.25,0.75\r\n");
    ASSERT_EQ(rows.messages("info").size(), 1u);
    EXPECT_EQ(rows.messages("info")[0],
              "\"COM91\",45,\"FACE00000001\",0.25,0.75,0.00,0.25,-0.75,0.00,1.25,71,19,334,-26,"
              "\"+UUDF:FACE00000001,-42,-26,0,-17,37,02F1A7910102,,1700000000000,2023-11-14 "
              "22:13:20.000,0.25,0.75\"");
}

TEST_F(FourAnchors, RowShowsNegativeHalfTurnForExactlyOpposite) {
    const std::string line = anchors[0]->calculateUUDF("T", -1, -1, 0.5, true);
    EXPECT_EQ(fields_of(line)[2], "180");
    ASSERT_EQ(rows.messages("info").size(), 1u);
    // dx, dy, dz, a_rad, a_deg, adj, norm, norm2; the height shows only here.
    EXPECT_NE(
        rows.messages("info")[0].find(",-1.00,-1.00,0.50,-1.00,1.00,0.50,0.79,45,225,180,-180,"),
        std::string::npos)
        << rows.messages("info")[0];
}

TEST_F(FourAnchors, UnloggedReportHasNoPositionAndWritesNoRow) {
    const std::string line = anchors[2]->calculateUUDF("FACE00000001", 0.25, 0.75, 0);
    EXPECT_EQ(line.substr(line.size() - 13), "-1.00,-1.00\r\n");
    EXPECT_TRUE(rows.messages("info").empty());
    // Without a CSV logger a logged report is still made.
    const AnchorSim silent("", 91, 1, true, nullptr, &fixed_time);
    EXPECT_EQ(fields_of(silent.calculateUUDF("T", 1, 0, 0, true))[2], "45");
}

TEST(Layout, PlacesEveryFourAnchorsOnAShiftedSquare) {
    const anchorsim::LayoutPlace expected[] = {
        {0, 0, 0, 45, 0}, {1, 0, 0, 315, 0}, {0, 1, 0, 135, 0}, {1, 1, 0, 225, 0},
        {1, 3, 0, 45, 0}, {2, 3, 0, 315, 0}, {1, 4, 0, 135, 0}, {2, 4, 0, 225, 0},
    };
    for (int n = 0; n < 8; ++n) {
        const auto place = anchorsim::layout_place(n);
        SCOPED_TRACE(n);
        EXPECT_EQ(place.raw_x, expected[n].raw_x);
        EXPECT_EQ(place.raw_y, expected[n].raw_y);
        EXPECT_EQ(place.raw_z, 0);
        EXPECT_EQ(place.normal_az, expected[n].normal_az);
        EXPECT_EQ(place.normal_alt, 0);
    }
}

struct NormalizeCase {
    int anchors;
    std::vector<anchorsim::Position> expected;
};

TEST(Normalization, DividesByTheMaximumAndLeavesFlatAxesAtZero) {
    const NormalizeCase cases[] = {
        // One anchor: every maximum is 0, and nothing is divided by it.
        {1, {{0, 0, 0}}},
        {4, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}},
        // Eight: x halved, y quartered.
        {8,
         {{0, 0, 0},
          {0.5, 0, 0},
          {0, 0.25, 0},
          {0.5, 0.25, 0},
          {0.5, 0.75, 0},
          {1, 0.75, 0},
          {0.5, 1, 0},
          {1, 1, 0}}},
    };
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<AnchorSim>> owned;
        std::vector<AnchorSim*> list;
        for (int number = 1; number <= c.anchors; ++number) {
            owned.push_back(std::make_unique<AnchorSim>("", 90 + number, number, true));
            list.push_back(owned.back().get());
        }
        const auto raw = anchorsim::normalize_anchors(list);
        EXPECT_EQ(raw.z.max, 0);
        for (int i = 0; i < c.anchors; ++i) {
            const auto at = list[i]->position();
            SCOPED_TRACE(::testing::Message() << c.anchors << " anchors, anchor " << i);
            EXPECT_DOUBLE_EQ(at.x, c.expected[i].x);
            EXPECT_DOUBLE_EQ(at.y, c.expected[i].y);
            EXPECT_EQ(at.z, 0.0);
        }
    }
    EXPECT_DOUBLE_EQ(anchorsim::normalize(3, 1, 4), 0.5);
    EXPECT_EQ(anchorsim::normalize(3, 1, 0), 0.0);
    EXPECT_EQ(anchorsim::normalize(3, 1, -2), 0.0);
}

TEST(SelfCheck, LogsEveryGroupWithExactTitlesAndOnlyCornersAsRows) {
    anchorsim_test::CapturedLog program;
    anchorsim_test::CapturedLog rows{"anchorlog"};
    const AnchorSim anchor("COM91", 91, 1, false, rows.shared(), &fixed_time);
    anchorsim::self_check(anchor, program.logger());

    const auto lines = program.messages("debug");
    ASSERT_EQ(lines.size(), 10u + 29u);
    std::vector<std::string> titles;
    for (const auto& line : lines) {
        if (line.rfind("  -> ", 0) == 0) titles.push_back(line);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{
                          "  -> UUDF Angles for corners:",
                          "  -> UUDF Angles Upwards on right wall:",
                          "  -> UUDF Angles  Rightwards on bottom wall:",
                          "  -> UUDF Angles Upwards on left wall:",
                          "  -> UUDF Angles Rightwards on top wall:",
                          "  -> UUDF Angles for other examples:",
                          "  -> UUDF Angles  Upwards close to right wall:",
                          "  -> UUDF Angles Rightwards close to bottom wall:",
                          "  -> UUDF Angles Upwards close to left wall:",
                          "  -> UUDF Angles Rightwards close to top wall:",
                      }));
    EXPECT_EQ(lines[2],
              "     (1.00,0.00) => +UUDF:NA(1.00,0.00),-42,45,0,-17,37,02F1A7910102,,"
              "1700000000000,2023-11-14 22:13:20.000,1.00,0.00");
    EXPECT_EQ(lines[10],
              "     (0.25, 0.00) => +UUDF:NA,-42,45,0,-17,37,02F1A7910102,,1700000000000,"
              "2023-11-14 22:13:20.000,-1.00,-1.00");
    EXPECT_EQ(lines.back().substr(0, 25), "     (0.75,0.90) => +UUDF");
    EXPECT_EQ(rows.messages("info").size(), 4u);
}

}  // namespace
