#include <df_report/millis.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(MsText, WritesUtcWithMilliseconds) {
    const std::pair<std::int64_t, std::string> cases[] = {
        {1700000000000, "2023-11-14 22:13:20.000"},
        {1700000000007, "2023-11-14 22:13:20.007"},
        {1700000000999, "2023-11-14 22:13:20.999"},
        {0, "1970-01-01 00:00:00.000"},
        {-1, "1969-12-31 23:59:59.999"},
        {-1000, "1969-12-31 23:59:59.000"},
        {-1001, "1969-12-31 23:59:58.999"},
        {951782400000, "2000-02-29 00:00:00.000"},
        {253402300799999, "9999-12-31 23:59:59.999"},
        {253402300800000, "10000-01-01 00:00:00.000"},
        {-62167219200000, "0000-01-01 00:00:00.000"},
        {-62167219200001, "-0001-12-31 23:59:59.999"},
        {std::numeric_limits<std::int64_t>::max(), "292278994-08-17 07:12:55.807"},
        {std::numeric_limits<std::int64_t>::min(), "-292275055-05-16 16:47:04.192"},
    };
    for (const auto& [ms, text] : cases) EXPECT_EQ(df_report::ms_text(ms), text) << ms;
}

TEST(NowMs, ReadsTheWallClockInMilliseconds) {
    using std::chrono::milliseconds;
    const auto before = std::chrono::floor<milliseconds>(std::chrono::system_clock::now());
    const std::int64_t now = df_report::now_ms();
    const auto after = std::chrono::ceil<milliseconds>(std::chrono::system_clock::now());
    EXPECT_GE(now, before.time_since_epoch().count());
    EXPECT_LE(now, after.time_since_epoch().count());
}

}  // namespace
