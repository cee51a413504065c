#include "app/pipeline/beacon_angles.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <df_report/millis.hpp>

namespace app {

nlohmann::ordered_json median_record::to_json() const {
    nlohmann::ordered_json debug_record = {
        {"timestamp_utc_ms", debug.timestamp_utc_ms},
        {"timestamp_utc_str", df_report::ms_text(debug.timestamp_utc_ms)},
        {"last_anchor", debug.last_anchor},
        {"last_uudf", debug.last_uudf ? *debug.last_uudf : std::string()},
        {"last_urc_dict",
         debug.last_urc_dict ? debug.last_urc_dict->to_json() : nlohmann::ordered_json()},
    };
    return {{"medianH", medianH},
            {"medianV", medianV},
            {"button", button},
            {"debug_update_angles_thread", std::move(debug_record)}};
}

double get_median_from_buffer(const std::deque<report_angles>& records, angle_key key) {
    if (records.empty()) return 0;
    // The pre-buffer is bounded, so the values fit on the stack.
    std::array<double, num_beacon_angles_pre_buf + 1> values{};
    const std::size_t count = std::min(records.size(), values.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& record = records[i];
        values[i] = std::trunc(key == angle_key::angle1 ? record.angle1 : record.angle2);
    }
    const auto begin = values.begin();
    const auto middle = begin + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(begin, middle, begin + static_cast<std::ptrdiff_t>(count));
    if (count % 2 == 1) return *middle;
    const double below = *std::max_element(begin, middle);
    return (below + *middle) / 2;
}

void beacon_index::catch_up(const std::vector<BeaconAngles>& beacons) {
    if (indexed_ > beacons.size()) {
        positions_.clear();
        indexed_ = 0;
    }
    for (; indexed_ < beacons.size(); ++indexed_) {
        positions_.emplace(beacons[indexed_].beacon_id, indexed_);
    }
}

void beacon_index::forget(const std::vector<std::size_t>& removed) {
    if (removed.empty()) return;
    const auto before = [&removed](std::size_t position) {
        return static_cast<std::size_t>(std::lower_bound(removed.begin(), removed.end(), position) -
                                        removed.begin());
    };
    for (auto entry = positions_.begin(); entry != positions_.end();) {
        if (std::binary_search(removed.begin(), removed.end(), entry->second)) {
            entry = positions_.erase(entry);
        } else {
            entry->second -= before(entry->second);
            ++entry;
        }
    }
    indexed_ -= before(indexed_);
}

std::ptrdiff_t beacon_index::find(const std::vector<BeaconAngles>& beacons,
                                  std::string_view tag_id) {
    catch_up(beacons);
    auto found = positions_.find(tag_id);
    if (found != positions_.end() && found->second < beacons.size() &&
        beacons[found->second].beacon_id == tag_id) {
        return static_cast<std::ptrdiff_t>(found->second);
    }
    if (found == positions_.end() && indexed_ == beacons.size()) return -1;
    // The list was changed in place (replaced by one of the same length): index it anew.
    positions_.clear();
    indexed_ = 0;
    catch_up(beacons);
    found = positions_.find(tag_id);
    return found == positions_.end() ? -1 : static_cast<std::ptrdiff_t>(found->second);
}

std::int64_t get_button_counter_value(const std::deque<report_angles>& records) {
    if (records.empty()) return -1;
    const std::int64_t first = records.front().button;
    const bool all_equal =
        std::all_of(records.begin(), records.end(),
                    [first](const report_angles& r) { return r.button == first; });
    return all_equal ? first : -1;
}

}  // namespace app
