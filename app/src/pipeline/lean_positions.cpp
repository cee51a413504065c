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
    std::map<std::string, sent_tag, std::less<>> next;
    for (const auto& position : positions) {
        const sent_position now{to_millimetre(position.x), to_millimetre(position.y),
                                to_millimetre(position.z)};
        const auto before = sent_.find(position.tag);
        const bool known = before != sent_.end();
        if (known && before->second.at == now) {
            next.insert(sent_.extract(before));
            continue;
        }
        const bool same_anchors = known && before->second.anchor_ids == position.anchor_ids;
        nlohmann::ordered_json record = {{"tag", position.tag},
                                         {"x", now.x},
                                         {"y", now.y},
                                         {"z", now.z},
                                         {"time", position.time},
                                         {"anchors", position.anchors}};
        if (!same_anchors) record["anchor_ids"] = position.anchor_ids;
        record["floor"] = position.floor;
        message.push_back(std::move(record));
        next.insert_or_assign(position.tag, sent_tag{now, position.anchor_ids});
    }
    sent_ = std::move(next);
    if (message.empty()) return {};
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace app
