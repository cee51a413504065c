#pragma once
// The two-significant-digit form the simulator uses for tag values in its logs.

#include <string>

namespace df_report {

// Rounds to two significant digits; decimal exponents -4..0 are written in fixed notation with
// trailing zeros dropped but one digit kept after the point (0.2525 -> "0.25", 0.9975 -> "1.0",
// 0 -> "0.0"), all others in exponent notation ("1e-05", "2.7e-17", "1.2e+01").
std::string two_significant(double value);

}  // namespace df_report
