// The history endpoints' query parameters: what they accept and the message for what they do not.
#include <gtest/gtest.h>

#include "history/history_query.hpp"

namespace {

TEST(HistoryQuery, AcceptsTheRangeTheLimitAndTheCursor) {
    const auto range =
        app::parse_history_query("tag=FACE00000001&from=1000&to=2000&limit=50&after=1500_77", {});
    EXPECT_EQ(range.tag, "FACE00000001");
    EXPECT_EQ(range.from, 1000);
    EXPECT_EQ(range.to, 2000);
    EXPECT_EQ(range.limit, 50u);
    EXPECT_EQ(range.after_time, 1500);
    EXPECT_EQ(range.after_seq, 77);
    EXPECT_EQ(app::history_cursor(1500, 77), "1500_77");

    const auto defaults = app::parse_history_query("tag=A%20B", {});
    EXPECT_EQ(defaults.tag, "A B");
    EXPECT_EQ(defaults.from, 0);
    EXPECT_EQ(defaults.to, INT64_MAX);
    EXPECT_EQ(defaults.limit, app::kHistoryPageLimit);
    EXPECT_FALSE(defaults.after_seq);
    // A larger limit is held to the page size; without a page size (the CSV export) it is not.
    EXPECT_EQ(app::parse_history_query("tag=A&limit=999999", {}).limit, app::kHistoryPageLimit);
    EXPECT_EQ(app::parse_history_query("tag=A&limit=999999", {true, std::nullopt}).limit, 999999u);
    EXPECT_EQ(app::parse_history_query("tag=A", {true, std::nullopt}).limit, SIZE_MAX);
    // Events need no tag.
    EXPECT_FALSE(app::parse_history_query("from=5", {false, 10}).tag);
}

TEST(HistoryQuery, RefusesBadParametersWithAMessage) {
    struct bad_case {
        const char* query;
        const char* message_part;
    };
    const bad_case cases[] = {
        {"", "\"tag\" is missing"},
        {"from=1", "\"tag\" is missing"},
        {"tag=", "\"tag\" is empty"},
        {"tag=A&from=yesterday", "\"from\" must be a whole number"},
        {"tag=A&to=1.5", "\"to\" must be a whole number"},
        {"tag=A&from=", "\"from\" must be a whole number"},
        {"tag=A&to=99999999999999999999999", "\"to\" must be a whole number"},
        {"tag=A&from=10&to=5", "\"from\" is after \"to\""},
        {"tag=A&limit=0", "\"limit\" must be at least 1"},
        {"tag=A&limit=-3", "\"limit\" must be at least 1"},
        {"tag=A&after=12", "\"after\" must be the \"next\""},
        {"tag=A&after=x_y", "\"after\" must be the \"next\""},
        {"tag=A&tag=B", "\"tag\" is given twice"},
        {"tag=A&form=1", "Unknown parameter \"form\""},
        {"tag=%zz", "not valid URL encoding"},
    };
    for (const auto& c : cases) {
        try {
            app::parse_history_query(c.query, {});
            ADD_FAILURE() << "accepted: " << c.query;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos)
                << c.query << ": " << error.what();
        }
    }
}

}  // namespace
