#pragma once
// Numbers as the server's messages and sizes show them: a fixed count of decimals, rounded the
// way printf's "%.Nf" rounds (the exact binary value, ties to even).

#include <string>

namespace app {

// `value` with `decimals` digits after the point: fixed(0.55, 1) is "0.6", fixed(0.25, 1) "0.2".
std::string fixed(double value, int decimals);

// `value` rounded to `decimals` digits after the point, as the nearest number to that text.
double round_to(double value, int decimals);

}  // namespace app
