#include <df_report/two_significant.hpp>

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(TwoSignificant, RoundsOnceAndPicksTheForm) {
    const std::pair<double, std::string> cases[] = {
        {0.2525, "0.25"},
        {0.0025, "0.0025"},
        {0.00025, "0.00025"},
        {1.0, "1.0"},
        {0.9975, "1.0"},  // rounding moves the exponent to 0
        {0.0, "0.0"},
        {0.00001, "1e-05"},
        {2.7e-17, "2.7e-17"},
        {-0.2525, "-0.25"},
        {-0.0025, "-0.0025"},
        {-0.9975, "-1.0"},
        {-0.00001, "-1e-05"},
        {-2.7e-17, "-2.7e-17"},
        {0.75, "0.75"},
        {0.5, "0.5"},
        {0.099951, "0.1"},
        {0.00009996, "0.0001"},  // rounds up into fixed notation
        {0.000099, "9.9e-05"},
        {0.125, "0.12"},  // exactly half: to even
        {1.5, "1.5"},
        {12.0, "1.2e+01"},
        {100.0, "1e+02"},
        {9.96, "1e+01"},
        {1e-300, "1e-300"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(df_report::two_significant(value), text);
}

}  // namespace
