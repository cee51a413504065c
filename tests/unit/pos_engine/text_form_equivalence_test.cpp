// The text form is byte for byte the one the engine log has always written: the former fmt-based
// formatting lives on here as the reference, over a table of special values and seeded random
// ones, in every numeric slot.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lsq_locator/lsq_locator.hpp"

namespace {

using lsq_locator::PosAnchor;
using lsq_locator::to_string;

// The former formatting, unchanged.
void reference_float(fmt::memory_buffer& out, double value) {
    const std::size_t start = out.size();
    fmt::format_to(fmt::appender(out), "{}", value);
    const std::string_view digits(out.data() + start, out.size() - start);
    if (digits.find_first_of(".eni") == std::string_view::npos) {
        out.append(std::string_view(".0"));
    }
}

void reference_weight(fmt::memory_buffer& out, double w) {
    if (std::isfinite(w) && w == std::trunc(w)) {
        fmt::format_to(fmt::appender(out), "{:.0f}", w + 0.0);
    } else {
        reference_float(out, w);
    }
}

std::string reference_text(const PosAnchor& a) {
    fmt::memory_buffer out;
    out.append(std::string_view("([x:"));
    reference_float(out, a.x);
    out.append(std::string_view(", y:"));
    reference_float(out, a.y);
    out.append(std::string_view(", z:"));
    reference_float(out, a.z);
    out.append(std::string_view(", w:"));
    reference_weight(out, a.w);
    out.append(std::string_view(", phi:"));
    reference_float(out, a.lm.phi);
    out.append(std::string_view(", theta:"));
    reference_float(out, a.lm.theta);
    fmt::format_to(fmt::appender(out), ", rot:<lsq_locator.PosAnchor.InputRot object at {}>])",
                   fmt::ptr(&a.rot));
    return fmt::to_string(out);
}

// An anchor with `value` in every numeric slot of its text form.
PosAnchor filled_with(double value) {
    PosAnchor anchor(value, value, value, value, {}, {}, 0, 0);
    anchor.lm.phi = value;
    anchor.lm.theta = value;
    return anchor;
}

void expect_same_text(double value) {
    const PosAnchor anchor = filled_with(value);
    EXPECT_EQ(to_string(anchor), reference_text(anchor))
        << fmt::format("value {:016x}", std::bit_cast<std::uint64_t>(value));
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const double kSpecialValues[] = {
    0.0, -0.0, 1.0, -1.0, 2.0, 1.5, 100.0, 0.1, 0.1 + 0.2, 1.0 / 3.0, std::numbers::pi,
    std::numbers::pi / 2, 123.456, -98765.4321,
    // Around the switches between fixed and exponent notation.
    1e-4, 1.2345e-4, 9.999999999999999e-5, 1e-5, 1e15, 9.999999999999998e15, 1e16,
    1234567890123456.0, 12345678901234567.0, 1e17, 1e21, 1e22, 1e23, 5e-5, 0.00010000000000000002,
    // Whole numbers around the int64 limit of the weight.
    9007199254740992.0, 9007199254740993.0, 0x1p62, 0x1p63 - 1024.0, 0x1p63, -0x1p63, 0x1p64,
    -0x1p64, 1e20, -3.0, 4503599627370495.5,
    // Extremes.
    std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(), std::numeric_limits<double>::epsilon(), 1e-300, 1e-100,
    1e100, 2.5e-300, 1.7976931348623157e308, 4.9406564584124654e-324, 1e-310,
    // Exponents of one, two and three digits, positive and negative.
    1e-7, 1e-10, 1e-99, 1e-100, 1e99, 1e100, 1e-323,
    // Non-finite values, with and without sign.
    kInf, -kInf, kNaN, -kNaN};

TEST(TextFormEquivalence, SpecialValues) {
    for (const double value : kSpecialValues) expect_same_text(value);
}

TEST(TextFormEquivalence, RandomValues) {
    std::mt19937_64 random(987654321);
    std::uniform_real_distribution<double> room(-20.0, 20.0);
    std::uniform_int_distribution<int> whole(-1000, 1000);
    std::uniform_int_distribution<int> decimals(0, 17);
    for (int k = 0; k < 20000; ++k) {
        switch (k % 5) {
            case 0:  // any bit pattern: every exponent, subnormals, NaN payloads
                expect_same_text(std::bit_cast<double>(random()));
                break;
            case 1:  // positions and angles of a room
                expect_same_text(room(random));
                break;
            case 2:  // whole degrees in radians, as the server's angles are
                expect_same_text(whole(random) * (std::numbers::pi / 180.0));
                break;
            case 3:  // whole numbers, and values with few decimals
                expect_same_text(static_cast<double>(whole(random)));
                expect_same_text(whole(random) / std::pow(10.0, decimals(random)));
                break;
            default:  // magnitudes far apart
                expect_same_text(room(random) * std::pow(10.0, whole(random) % 320));
                break;
        }
        if (testing::Test::HasFailure()) return;
    }
}

TEST(TextFormEquivalence, ListOfAnchors) {
    const std::vector<PosAnchor> anchors{
        filled_with(1.5), filled_with(-0.0), filled_with(1e-5),
        PosAnchor(6.0, 0.0, 2.5, 1, {135, -20}, {"z", "y"}, -12, 75)};
    std::string expected = "[";
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        if (k != 0) expected += ", ";
        expected += reference_text(anchors[k]);
    }
    expected += "]";
    EXPECT_EQ(to_string(anchors), expected);
}

}  // namespace
