#include <df_report/report_writer.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <df_report/azimuth.hpp>
#include <df_report/report_parser.hpp>

namespace {

constexpr std::int64_t kSent = 1700000000000;

std::string line_at(double az, double alt, std::optional<double> x = std::nullopt,
                    std::optional<double> y = std::nullopt) {
    return df_report::create_uudf("FACE00000001", az, alt, "02F1A7010102", "", x, y, kSent);
}

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::string rest = line.substr(line.find(':') + 1);
    rest.erase(rest.size() - 2);  // CR LF
    for (std::size_t start = 0;;) {
        const auto comma = rest.find(',', start);
        fields.push_back(rest.substr(start, comma - start));
        if (comma == std::string::npos) return fields;
        start = comma + 1;
    }
}

TEST(CreateUudf, WritesTheFullReportLine) {
    EXPECT_EQ(line_at(35, 0, 0.25, 0.75),
              "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A7010102,,1700000000000,2023-11-14 "
              "22:13:20.000,0.25,0.75\r\n");
    EXPECT_EQ(df_report::create_uudf("self-check", 0, 0, "CAFE00000000", "user", std::nullopt,
                                     std::nullopt, 1700000000042),
              "+UUDF:self-check,-42,0,0,-17,37,CAFE00000000,user,1700000000042,2023-11-14 "
              "22:13:20.042,-1.00,-1.00\r\n");
}

struct Fold {
    double degrees;
    std::string written;
};

TEST(CreateUudf, FoldsTheWholeAzimuthIntoHalfOpenCircle) {
    const Fold cases[] = {
        {0, "0"},      {35, "35"},  {180, "180"},    {181, "-179"}, {-1, "-1"},
        {359.9, "-1"}, {360, "0"},  {-180.5, "180"}, {-180, "180"}, {-181, "179"},
        {0.9, "0"},    {-0.9, "0"}, {540, "180"},    {1e12, "-80"}, {-1e12, "80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fields_of(line_at(c.degrees, 0))[2], c.written) << c.degrees;
}

TEST(CreateUudf, FoldsTheWholeElevationIntoHalfCircle) {
    const Fold cases[] = {
        {0, "0"},    {45.7, "45"}, {90, "90"}, {91, "-89"},
        {-90, "90"}, {-91, "89"},  {180, "0"}, {-45.7, "-45"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fields_of(line_at(0, c.degrees))[3], c.written) << c.degrees;
}

TEST(CreateUudf, WritesPositionsWithTwoDecimals) {
    const std::pair<double, std::string> cases[] = {
        {0.25, "0.25"},  {1.0, "1.00"},   {0.0, "0.00"},     {1.0 / 3, "0.33"},
        {0.125, "0.12"}, {0.675, "0.68"}, {-0.004, "-0.00"}, {12.345678, "12.35"},
    };
    for (const auto& [value, text] : cases) {
        const auto fields = fields_of(line_at(0, 0, value, -value));
        EXPECT_EQ(fields[10], text) << value;
        EXPECT_EQ(fields[11], (text[0] == '-' ? text.substr(1) : "-" + text)) << value;
    }
}

TEST(CreateUudf, EndsWithUnknownPositionWhenNoneIsGiven) {
    const std::string line = line_at(10, 0);
    EXPECT_EQ(line.substr(line.size() - 14), ",-1.00,-1.00\r\n");
}

TEST(CreateUudf, RefusesAnglesThatAreNotFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(line_at(nan, 0), std::invalid_argument);
    EXPECT_THROW(line_at(inf, 0), std::invalid_argument);
    EXPECT_THROW(line_at(0, -inf), std::invalid_argument);
}

TEST(CreateUudf, ReadsBackThroughTheParser) {
    const double azimuths[] = {0, 35, -26, 89.6, 150, 180, 181, -179.2, 359.9};
    for (const double az : azimuths) {
        const auto record = df_report::parse_df_urc(line_at(az, 0, 0.25, 0.75), 1);
        ASSERT_TRUE(record.has_value()) << az;
        const double written = std::stod(fields_of(line_at(az, 0))[2]);
        EXPECT_EQ((*record)["angle1"].get<double>(), df_report::make_phi(written, 0)) << az;
        EXPECT_EQ((*record)["instanceId"], "FACE00000001");
        EXPECT_EQ((*record)["angle2"], 0);
        EXPECT_EQ((*record)["anchor_id"], "02:F1:A7:01:01:02");
        EXPECT_EQ((*record)["user_defined_str"], "");
        const auto& debug = (*record)["debug_parse_df_urc"];
        EXPECT_EQ(debug["timestamp_sent_utc_ms"], kSent);
        EXPECT_EQ(debug["timestamp_sent_utc_str"], "2023-11-14 22:13:20.000");
        EXPECT_EQ(debug["act_x"], 0.25);
        EXPECT_EQ(debug["act_y"], 0.75);
    }
    const auto unplaced = df_report::parse_df_urc(line_at(10, 0), 1);
    ASSERT_TRUE(unplaced.has_value());
    EXPECT_EQ((*unplaced)["debug_parse_df_urc"]["act_x"], -1.0);
    EXPECT_EQ((*unplaced)["debug_parse_df_urc"]["act_y"], -1.0);
}

}  // namespace
