#include "floor_share.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace site_bench {

std::map<std::string, std::vector<true_place>> read_site_log(
    const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<true_place>> truth;
    for (const std::string& line : lines) {
        // Timestamp,Logger,Tag MAC,Time (ms),Floor,x (m),y (m),z (m),On stairs
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
        if (fields.size() != 9 || fields[1] != "sitelog") continue;
        try {
            true_place place;
            place.time_ms = std::stoll(fields[3]);
            place.floor = std::stoi(fields[4]);
            place.x = std::stod(fields[5]);
            place.y = std::stod(fields[6]);
            place.on_stairs = fields[8] == "1";
            truth[fields[2]].push_back(place);
        } catch (const std::exception&) {
        }
    }
    for (auto& [tag, places] : truth) {
        std::stable_sort(
            places.begin(), places.end(),
            [](const true_place& a, const true_place& b) { return a.time_ms < b.time_ms; });
    }
    return truth;
}

floor_share measure(const std::vector<streamed_position>& positions,
                    const std::map<std::string, std::vector<true_place>>& truth,
                    std::int64_t stairs_margin_ms) {
    floor_share share;
    const auto before = [](const true_place& p, std::int64_t t) { return p.time_ms < t; };
    for (const streamed_position& p : positions) {
        const auto found = truth.find(p.tag);
        if (found == truth.end() || found->second.empty() ||
            p.time_ms < found->second.front().time_ms || p.time_ms > found->second.back().time_ms) {
            ++share.untimed;
            continue;
        }
        const auto& places = found->second;
        auto at = std::lower_bound(places.begin(), places.end(), p.time_ms, before);
        if (at == places.end() ||
            (at != places.begin() && p.time_ms - (at - 1)->time_ms < at->time_ms - p.time_ms)) {
            --at;
        }
        const auto from =
            std::lower_bound(places.begin(), places.end(), p.time_ms - stairs_margin_ms, before);
        const auto to = std::lower_bound(places.begin(), places.end(),
                                         p.time_ms + stairs_margin_ms + 1, before);
        const bool near = std::any_of(from, to, [](const true_place& t) { return t.on_stairs; });
        const bool right = p.floor == at->floor;
        if (near) {
            ++share.near;
            share.near_right += right;
        } else {
            ++share.away;
            share.away_right += right;
            share.away_errors.push_back(std::hypot(p.x - at->x, p.y - at->y));
        }
    }
    return share;
}

}  // namespace site_bench
