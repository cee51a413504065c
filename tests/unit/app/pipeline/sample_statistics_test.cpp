// The statistics lines of the reading loop: as they always were for a short anchor list, and
// bounded for a long one (a scan of made-up anchors must not print every MAC each second).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/pipeline/sample_statistics.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

class SampleStatistics : public PipelineTest {
  protected:
    // `n` anchors, anchor i with i reports since the last lines.
    std::vector<app::anchor_ptr> anchors(std::size_t n) {
        std::vector<app::anchor_ptr> list;
        for (std::size_t i = 0; i < n; ++i) {
            char mac[18];
            std::snprintf(mac, sizeof mac, "02:F1:A7:00:%02X:%02X",
                          static_cast<unsigned>(i / 256 % 256), static_cast<unsigned>(i % 256));
            list.push_back(make_anchor(mac));
            state.tags.of(*list.back()).sample_count = static_cast<int>(i);
        }
        return list;
    }
};

TEST_F(SampleStatistics, ListEveryAnchorOfAShortListAndStartCountingAgain) {
    const auto list = anchors(3);
    EXPECT_EQ(app::sample_statistics(list, state.tags),
              "02:F1:A7:00:00:00\t02:F1:A7:00:00:01\t02:F1:A7:00:00:02\n0\t1\t2\n");
    EXPECT_EQ(app::sample_statistics(list, state.tags),
              "02:F1:A7:00:00:00\t02:F1:A7:00:00:01\t02:F1:A7:00:00:02\n0\t0\t0\n");
    EXPECT_EQ(app::sample_statistics({}, state.tags), "\n\n");
}

TEST_F(SampleStatistics, FoldTheAnchorsBeyondTheBoundIntoOneColumn) {
    const struct {
        std::size_t anchors;
        std::string last_mac;
        std::string last_count;
    } cases[] = {
        {app::statistics_anchors, "02:F1:A7:00:00:0F", "15"},
        {app::statistics_anchors + 1, "and 1 more", "16"},
        // The reports of anchors 16..9999 together.
        {10000, "and 9984 more", std::to_string(49995000LL - 120)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchors);
        const auto list = anchors(c.anchors);
        const auto lines = lines_of(app::sample_statistics(list, state.tags));
        ASSERT_EQ(lines.size(), 2u);
        const auto columns = [](const std::string& line) {
            std::vector<std::string> parts;
            std::size_t start = 0;
            for (auto tab = line.find('\t');; tab = line.find('\t', start)) {
                parts.push_back(line.substr(start, tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            return parts;
        };
        const auto macs = columns(lines[0]);
        const auto counts = columns(lines[1]);
        const std::size_t expected_columns = std::min(c.anchors, app::statistics_anchors + 1);
        ASSERT_EQ(macs.size(), expected_columns);
        ASSERT_EQ(counts.size(), expected_columns);
        EXPECT_EQ(macs[0], "02:F1:A7:00:00:00");
        EXPECT_EQ(counts[3], "3");
        EXPECT_EQ(macs.back(), c.last_mac);
        EXPECT_EQ(counts.back(), c.last_count);
        for (const auto& anchor : list) EXPECT_EQ(sample_count(anchor), 0);
    }
}

}  // namespace
