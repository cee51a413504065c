#include "app/pipeline/lean_positions.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "app/pipeline/position_smoothing.hpp"

namespace app {
namespace {

// Metres to the millimetre: far finer than angle-of-arrival positions are, and a third of the
// text of a full double, which keeps a site of a thousand tags within a thin client's bandwidth.
double to_millimetre(double metres) {
    // + 0.0 turns -0.0 into 0.0, so a coordinate that rounds to zero reads "0.0".
    return std::round(metres * 1000) / 1000 + 0.0;
}

}  // namespace

std::vector<lean_position> lean_positions(const std::deque<result_list_ptr>& lists) {
    std::vector<lean_position> lean;
    const position_list smoothed = smoothed_positions(lists);
    lean.reserve(smoothed.size());
    for (const auto& record : smoothed) {
        std::vector<std::string> ids;
        ids.reserve(record.anglesH.size());
        for (const auto& angle : record.anglesH) ids.push_back(*angle.mac);
        lean.push_back({record.beaconId, record.x, record.y, record.z, record.newest_report_ms,
                        record.anglesH.size(), std::move(ids), record.floor});
    }
    return lean;
}

std::string position_changes::next_message(const std::vector<lean_position>& positions) {
    auto message = nlohmann::ordered_json::array();
    for (const auto& position : positions) {
        const sent_position now{to_millimetre(position.x), to_millimetre(position.y),
                                to_millimetre(position.z)};
        const auto [entry, added] = sent_.try_emplace(position.tag, now);
        if (!added) {
            if (entry->second == now) continue;
            entry->second = now;
        }
        message.push_back({{"tag", position.tag},
                           {"x", now.x},
                           {"y", now.y},
                           {"z", now.z},
                           {"time", position.time},
                           {"anchors", position.anchors},
                           {"anchor_ids", position.anchor_ids},
                           {"floor", position.floor}});
    }
    if (message.empty()) return {};
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace app
