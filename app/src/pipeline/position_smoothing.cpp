#include "app/pipeline/position_smoothing.hpp"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <thread_safety/mutex.hpp>

namespace app {

namespace {

position_list smoothed_list(const std::deque<result_list_ptr>& lists) {
    position_list output;
    if (lists.empty() || !lists.back()) return output;
    const position_list& newest = *lists.back();

    struct sum {
        std::array<double, 3> xyz{};
        int lists = 0;
        std::size_t last_list = static_cast<std::size_t>(-1);
    };
    std::unordered_map<std::string_view, std::size_t> index_of_tag;
    std::vector<sum> sums(newest.size());
    // A tag listed twice shares the sums of its first record.
    std::vector<std::size_t> sum_of(newest.size());
    for (std::size_t i = 0; i < newest.size(); ++i) {
        sum_of[i] = index_of_tag.emplace(newest[i].beaconId, i).first->second;
    }

    for (std::size_t list_number = 0; list_number < lists.size(); ++list_number) {
        if (!lists[list_number]) continue;
        for (const auto& record : *lists[list_number]) {
            const auto found = index_of_tag.find(record.beaconId);
            if (found == index_of_tag.end()) continue;
            sum& tag_sum = sums[found->second];
            if (tag_sum.last_list == list_number) continue;  // only the tag's first record counts
            // A tag that changed floors is smoothed over its positions on its new floor only.
            if (record.floor != newest[found->second].floor) continue;
            tag_sum.last_list = list_number;
            ++tag_sum.lists;
            tag_sum.xyz[0] += record.x;
            tag_sum.xyz[1] += record.y;
            tag_sum.xyz[2] += record.z;
        }
    }
    output.reserve(newest.size());
    for (std::size_t i = 0; i < newest.size(); ++i) {
        const sum& tag_sum = sums[sum_of[i]];
        position_result smoothed = newest[i];
        smoothed.x = tag_sum.xyz[0] / tag_sum.lists;
        smoothed.y = tag_sum.xyz[1] / tag_sum.lists;
        smoothed.z = tag_sum.xyz[2] / tag_sum.lists;
        output.push_back(std::move(smoothed));
    }
    return output;
}

}  // namespace

position_list smoothed_positions(const std::deque<result_list_ptr>& lists) {
    return smoothed_list(lists);
}

nlohmann::ordered_json smooth_positions(const std::deque<result_list_ptr>& lists) {
    return to_json(smoothed_list(lists));
}

std::string smooth_positions_text(const std::deque<result_list_ptr>& lists) {
    return to_json_text(smoothed_list(lists), false);
}

angles_message angles_message_text(const std::deque<result_list_ptr>& lists,
                                   std::int64_t lost_before_ms, std::size_t max_bytes) {
    angles_message message;
    const position_list smoothed = smoothed_list(lists);
    position_list kept;
    kept.reserve(smoothed.size());
    for (std::size_t i = 0; i < smoothed.size(); ++i) {
        const std::int64_t report_ms = smoothed[i].newest_report_ms;
        if (report_ms != 0 && report_ms < lost_before_ms) {
            ++message.tags_lost;
            continue;
        }
        if (report_ms != 0 &&
            (message.oldest_kept_report_ms == 0 || report_ms < message.oldest_kept_report_ms)) {
            message.oldest_kept_report_ms = report_ms;
        }
        kept.push_back(smoothed.shared(i));
    }
    message.text =
        to_json_text(message.tags_lost == 0 ? smoothed : kept, false, max_bytes, message.tags_cut);
    return message;
}

}  // namespace app
