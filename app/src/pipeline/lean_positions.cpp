#include "app/pipeline/lean_positions.hpp"

#include <nlohmann/json.hpp>

#include "app/pipeline/position_smoothing.hpp"

namespace app {

std::vector<lean_position> lean_positions(const std::deque<result_list_ptr>& lists) {
    std::vector<lean_position> lean;
    const position_list smoothed = smoothed_positions(lists);
    lean.reserve(smoothed.size());
    for (const auto& record : smoothed) {
        lean.push_back({record.beaconId, record.x, record.y, record.z, record.newest_report_ms,
                        record.anglesH.size()});
    }
    return lean;
}

std::string position_changes::next_message(const std::vector<lean_position>& positions) {
    auto message = nlohmann::ordered_json::array();
    for (const auto& position : positions) {
        const sent_position now{position.x, position.y, position.z};
        const auto [entry, added] = sent_.try_emplace(position.tag, now);
        if (!added) {
            if (entry->second == now) continue;
            entry->second = now;
        }
        message.push_back({{"tag", position.tag},
                           {"x", position.x},
                           {"y", position.y},
                           {"z", position.z},
                           {"time", position.time},
                           {"anchors", position.anchors}});
    }
    if (message.empty()) return {};
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace app
