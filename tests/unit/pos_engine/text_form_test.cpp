// The text form of PosAnchor records and lists, as the engine log writes them.
#include <cctype>
#include <cmath>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lsq_locator/lsq_locator.hpp"

namespace {

using lsq_locator::PosAnchor;
using lsq_locator::to_string;

const std::string kRot = R"(rot:<lsq_locator\.PosAnchor\.InputRot object at 0x[0-9a-f]+>)";

std::string field(const std::string& text, const std::string& name) {
    const auto start = text.find(name + ":") + name.size() + 1;
    return text.substr(start, text.find_first_of(",]", start) - start);
}

TEST(TextForm, ShowsTheFieldsInOrder) {
    const PosAnchor anchor(1.5, 2.0, 0.0, 1, {}, {}, 0, 90);
    const std::string text = to_string(anchor);
    EXPECT_TRUE(std::regex_match(
        text,
        std::regex(R"(\(\[x:1\.5, y:2\.0, z:0\.0, w:1, phi:0\.0, theta:1\.5707963267948966, )" +
                   kRot + R"(\]\))")))
        << text;
}

TEST(TextForm, IdentifiesTheRotationRecordNotItsContents) {
    const PosAnchor a(0, 0, 0, 1, {30}, {"z"}, 0, 0);
    const PosAnchor b(0, 0, 0, 1, {30}, {"z"}, 0, 0);
    EXPECT_NE(field(to_string(a), "rot"), field(to_string(b), "rot"));
    EXPECT_EQ(to_string(a), to_string(a));
}

struct NumberCase {
    double value;
    const char* text;
};

// Test names from the expected text: "1e-05" becomes "1e_05".
std::string case_name(const testing::TestParamInfo<NumberCase>& info) {
    std::string name = info.param.text;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name + "_" + std::to_string(info.index);
}

class FloatField : public testing::TestWithParam<NumberCase> {};

TEST_P(FloatField, IsShortestAndReadsAsAFloat) {
    const auto& [value, text] = GetParam();
    const PosAnchor anchor(value, 0, 0, 1, {}, {}, 0, 0);
    EXPECT_EQ(field(to_string(anchor), "x"), text);
}

INSTANTIATE_TEST_SUITE_P(
    TextForm, FloatField,
    testing::Values(NumberCase{2.0, "2.0"}, NumberCase{-0.0, "-0.0"}, NumberCase{100.0, "100.0"},
                    NumberCase{0.1 + 0.2, "0.30000000000000004"}, NumberCase{1e-4, "0.0001"},
                    NumberCase{1e-5, "1e-05"}, NumberCase{1234567890123456.0, "1234567890123456.0"},
                    NumberCase{1e16, "1e+16"}, NumberCase{-2.5e-300, "-2.5e-300"},
                    NumberCase{std::numeric_limits<double>::infinity(), "inf"},
                    NumberCase{std::nan(""), "nan"}),
    case_name);

class WeightField : public testing::TestWithParam<NumberCase> {};

TEST_P(WeightField, IsWholeWithoutDecimalPoint) {
    const auto& [value, text] = GetParam();
    const PosAnchor anchor(0, 0, 0, value, {}, {}, 0, 0);
    EXPECT_EQ(field(to_string(anchor), "w"), text);
}

INSTANTIATE_TEST_SUITE_P(TextForm, WeightField,
                         testing::Values(NumberCase{1, "1"}, NumberCase{0, "0"},
                                         NumberCase{-0.0, "0"}, NumberCase{-3, "-3"},
                                         NumberCase{1e20, "100000000000000000000"},
                                         NumberCase{0.5, "0.5"}, NumberCase{1e-5, "1e-05"}),
                         case_name);

TEST(TextForm, ListJoinsTheAnchors) {
    const std::vector<PosAnchor> none;
    EXPECT_EQ(to_string(none), "[]");

    const std::vector<PosAnchor> two{PosAnchor(1.5, 2.0, 0.0, 1, {}, {}, 0, 90),
                                     PosAnchor(6.0, 0.0, 2.5, 1, {135, -20}, {"z", "y"}, -12, 75)};
    EXPECT_EQ(to_string(two), "[" + to_string(two[0]) + ", " + to_string(two[1]) + "]");
}

}  // namespace
