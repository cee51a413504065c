#include "app/position_smoothing.hpp"

#include <array>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace app {

std::deque<result_list_ptr> copy_coordinate_buffer() {
    std::lock_guard lock(coordinate_mutex);
    return coordinate_buffer;
}

nlohmann::ordered_json smooth_positions(const std::deque<result_list_ptr>& lists) {
    if (lists.empty() || !lists.back()) return nlohmann::ordered_json::array();
    nlohmann::ordered_json output = *lists.back();

    struct sum {
        std::array<double, 3> xyz{};
        int lists = 0;
        std::size_t last_list = static_cast<std::size_t>(-1);
    };
    std::unordered_map<std::string_view, std::size_t> index_of_tag;
    std::vector<sum> sums(output.size());
    // A tag listed twice shares the sums of its first record.
    std::vector<std::size_t> sum_of(output.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto& tag = output[i].at("beaconId").get_ref<const std::string&>();
        sum_of[i] = index_of_tag.emplace(tag, i).first->second;
    }

    static constexpr std::array<const char*, 3> kAxes{"x", "y", "z"};
    for (std::size_t list_number = 0; list_number < lists.size(); ++list_number) {
        if (!lists[list_number]) continue;
        for (const auto& record : *lists[list_number]) {
            const auto found =
                index_of_tag.find(record.at("beaconId").get_ref<const std::string&>());
            if (found == index_of_tag.end()) continue;
            sum& tag_sum = sums[found->second];
            if (tag_sum.last_list == list_number) continue;  // only the tag's first record counts
            tag_sum.last_list = list_number;
            ++tag_sum.lists;
            for (std::size_t axis = 0; axis < kAxes.size(); ++axis) {
                tag_sum.xyz[axis] += record.at(kAxes[axis]).get<double>();
            }
        }
    }
    for (std::size_t i = 0; i < output.size(); ++i) {
        for (std::size_t axis = 0; axis < kAxes.size(); ++axis) {
            const sum& tag_sum = sums[sum_of[i]];
            output[i][kAxes[axis]] = tag_sum.xyz[axis] / tag_sum.lists;
        }
    }
    return output;
}

}  // namespace app
