#pragma once
// Millisecond time: wall-clock milliseconds since the Unix epoch, and its UTC text
// "YYYY-MM-DD HH:MM:SS.mmm" as it appears in report lines and logs.

#include <cstdint>
#include <string>

namespace df_report {

// The wall clock, rounded to the nearest millisecond.
std::int64_t now_ms();

// 1700000000000 -> "2023-11-14 22:13:20.000". Every value has a text: times before the epoch
// count back from it (-1 -> "1969-12-31 23:59:59.999"); years outside 0..9999 are written with as
// many digits as they need, with a leading "-" before year 0.
std::string ms_text(std::int64_t ms);

}  // namespace df_report
