#pragma once
// An offline replay of the server's buffers on the true path: whole-degree reports from each anchor
// in turn, medians over the last 32 reports, means over the last 8 medians, one solve per report
// and the stream's mean over the last 16 results. It shows what the windows alone do to the error.

#include <functional>
#include <vector>

namespace accuracy {

struct timed_position {
    double t_ms = 0;
    double x = 0, y = 0;  // metres on the plan
};

// truth(t_ms) -> (x, y) in the unit square. Reports start at begin_ms, one per anchor every
// period_ms, the anchors evenly interleaved; the returned positions are what the stream would show
// after each report.
std::vector<timed_position> replay_buffers(
    const std::function<std::pair<double, double>(double)>& truth, double begin_ms, double end_ms,
    double period_ms);

}  // namespace accuracy
