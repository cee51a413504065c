#include "buffer_model.hpp"

#include <algorithm>
#include <array>
#include <deque>

#include "report_model.hpp"

namespace accuracy {

namespace {

constexpr std::size_t kPreBuffer = 32;
constexpr std::size_t kAngleBuffer = 8;
constexpr std::size_t kCoordinateBuffer = 16;

double median(std::deque<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::deque<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

}  // namespace

std::vector<timed_position> replay_buffers(
    const std::function<std::pair<double, double>(double)>& truth, double begin_ms, double end_ms,
    double period_ms) {
    std::array<std::deque<double>, 4> reports;
    std::array<std::deque<double>, 4> medians;
    std::deque<std::array<double, 3>> results;
    std::vector<timed_position> stream;
    const double spacing = period_ms / static_cast<double>(kDemoAnchors.size());
    std::size_t turn = 0;
    for (double t = begin_ms; t <= end_ms; t += spacing, turn = (turn + 1) % kDemoAnchors.size()) {
        const auto [tag_x, tag_y] = truth(t);
        reports[turn].push_back(
            reported_azimuth(kDemoAnchors[turn], tag_x, tag_y, azimuth_form::server_degrees));
        if (reports[turn].size() == 1 && medians[turn].empty()) continue;  // first report only
        const double newest_median = median(reports[turn]);
        if (reports[turn].size() == kPreBuffer) reports[turn].pop_front();
        if (medians[turn].size() == kAngleBuffer) medians[turn].pop_front();
        medians[turn].push_back(newest_median);
        if (std::any_of(medians.begin(), medians.end(), [](const auto& m) { return m.empty(); })) {
            continue;
        }
        std::array<double, 4> angles{};
        for (std::size_t i = 0; i < angles.size(); ++i) angles[i] = mean(medians[i]);
        if (results.size() == kCoordinateBuffer) results.pop_front();
        results.push_back(solve_from_azimuths(angles));
        timed_position shown{t, 0, 0};
        for (const auto& r : results) {
            shown.x += r[0];
            shown.y += r[1];
        }
        shown.x /= static_cast<double>(results.size());
        shown.y /= static_cast<double>(results.size());
        stream.push_back(shown);
    }
    return stream;
}

}  // namespace accuracy
