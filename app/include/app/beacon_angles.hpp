#pragma once
// BeaconAngles: the buffers the reading loop keeps for one pair of anchor and tag: the tag's last
// reports from that anchor (pre-buffer) and the medians taken over them (angle buffer), which the
// calculation pass averages.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace app {

inline constexpr std::size_t num_beacon_angles_pre_buf = 32;
inline constexpr std::size_t num_angles_buffer = 8;

struct BeaconAngles {
    std::string beacon_id;
    // Report records, oldest first; at most num_beacon_angles_pre_buf.
    std::deque<nlohmann::ordered_json> beacon_angles_pre_buf;
    // Median records (medianH, medianV, button, debug_update_angles_thread), oldest first; at most
    // num_angles_buffer.
    std::deque<nlohmann::ordered_json> beacon_angles;
    // Millisecond time of the last median record; 0 before the first.
    std::int64_t last_updated_ms = 0;
};

}  // namespace app
