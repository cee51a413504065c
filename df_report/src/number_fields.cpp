#include "number_fields.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include <df_report/report_error.hpp>
#include <df_report/trimmed.hpp>

namespace df_report::detail {
namespace {

// std::from_chars takes a leading "-" but no "+"; a "+" may only stand before a digit or point,
// so "+-5" stays invalid.
std::string_view without_plus(std::string_view number) {
    if (number.size() >= 2 && number[0] == '+' && number[1] != '-') return number.substr(1);
    return number;
}

template <typename Number, typename... Format>
bool convert(std::string_view text, Number& value, Format... format) {
    const std::string_view number = without_plus(trimmed(text));
    if (number.empty()) return false;
    const char* const end = number.data() + number.size();
    const auto [stop, error] = std::from_chars(number.data(), end, value, format...);
    return error == std::errc{} && stop == end;
}

}  // namespace

std::int64_t integer_field(std::size_t field, std::string_view name, std::string_view text) {
    std::int64_t value = 0;
    if (!convert(text, value, 10)) throw ReportFormatError(field, name, text, "a decimal integer");
    return value;
}

double decimal_field(std::size_t field, std::string_view name, std::string_view text) {
    double value = 0.0;
    // A NaN or infinite position would only poison the logs and the browser's records.
    if (!convert(text, value, std::chars_format::general) || !std::isfinite(value)) {
        throw ReportFormatError(field, name, text, "a finite decimal number");
    }
    return value;
}

}  // namespace df_report::detail
