#pragma once
// The one text form of a time the server's messages use: ISO 8601 UTC with milliseconds.

#include <cstdint>
#include <string>

namespace app {

// "2026-12-25T04:00:48.123Z" for a millisecond time since the epoch.
std::string iso_utc(std::int64_t time_ms);

}  // namespace app
