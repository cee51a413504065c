#include <df_report/two_significant.hpp>

#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace df_report {
namespace {

// Drops trailing zeros after the point; keep_one leaves "1.0" rather than "1.".
void drop_trailing_zeros(std::string& text, bool keep_one) {
    const auto point = text.find('.');
    if (point == std::string::npos) return;
    auto last = text.find_last_not_of('0');
    if (last == point) last = keep_one ? point + 1 : point - 1;
    text.erase(last + 1);
}

}  // namespace

std::string two_significant(double value) {
    if (!std::isfinite(value)) return fmt::format("{}", value);
    // "{:.1e}" rounds once, correctly, to two significant digits: "-d.de+XX". Its digits and
    // exponent decide the form, so the fixed form never rounds a second time.
    const std::string scientific = fmt::format("{:.1e}", value);
    const auto e = scientific.find('e');
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    const bool negative = scientific[0] == '-';
    const std::string_view mantissa = std::string_view(scientific).substr(negative, e - negative);
    if (exponent < -4 || exponent > 0) {
        std::string text(mantissa);
        drop_trailing_zeros(text, false);
        return (negative ? "-" : "") + text + scientific.substr(e);
    }
    const char digits[] = {mantissa[0], mantissa[2]};
    std::string text = negative ? "-" : "";
    if (exponent == 0) {
        text += {digits[0], '.', digits[1]};
    } else {
        text += "0.";
        text.append(static_cast<std::size_t>(-exponent - 1), '0');
        text += {digits[0], digits[1]};
    }
    drop_trailing_zeros(text, true);
    return text;
}

}  // namespace df_report
