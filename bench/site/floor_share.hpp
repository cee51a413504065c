#pragma once
// The share of streamed positions on the right floor, against the simulator's truth
// ("sitelog.csv": every tag's floor and place at every update).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace site_bench {

struct true_place {
    std::int64_t time_ms = 0;
    int floor = 0;
    double x = 0, y = 0;
    bool on_stairs = false;
};

// Rows of "sitelog.csv" by tag, in time order; the header and rows that do not read are skipped.
std::map<std::string, std::vector<true_place>> read_site_log(const std::vector<std::string>& lines);

struct streamed_position {
    std::string tag;
    std::int64_t time_ms = 0;  // "time": the newest report in the position
    int floor = 0;
    double x = 0, y = 0;
};

struct floor_share {
    std::size_t away = 0, away_right = 0;  // positions far from the stairs
    std::size_t near = 0, near_right = 0;  // within the margin of a time on the stairs
    std::size_t untimed = 0;               // no truth at their time
    std::vector<double> away_errors;       // horizontal metres to the truth at the same time
};

// A position counts as near the stairs when its tag was on a flight of stairs at any time within
// `stairs_margin_ms` of the position's time; its truth is the truth row nearest its time.
floor_share measure(const std::vector<streamed_position>& positions,
                    const std::map<std::string, std::vector<true_place>>& truth,
                    std::int64_t stairs_margin_ms);

}  // namespace site_bench
