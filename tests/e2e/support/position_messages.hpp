#pragma once
// Reading the "/ws/angles" messages of the end-to-end tests.

#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace e2e {

// The newest calculation time among the positions of one message.
inline std::int64_t newest_calculation(const std::string& message) {
    std::int64_t newest = 0;
    for (const auto& p : nlohmann::json::parse(message)) {
        newest = std::max<std::int64_t>(
            newest, p["debug_calculate_coordinates"]["timestamp_cc_utc_ms"].get<std::int64_t>());
    }
    return newest;
}

}  // namespace e2e
