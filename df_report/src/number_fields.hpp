#pragma once
// Conversion of the numeric fields of a report line. White space around the number is ignored;
// anything else that is not part of the number makes the field fail with ReportFormatError.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace df_report::detail {

// A decimal integer with an optional sign that fits 64 bits.
std::int64_t integer_field(std::size_t field, std::string_view name, std::string_view text);

// A finite decimal number (fixed or exponent notation, optional sign).
double decimal_field(std::size_t field, std::string_view name, std::string_view text);

}  // namespace df_report::detail
