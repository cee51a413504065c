#include "app/calibration/truth_path.hpp"

#include <algorithm>

namespace app::calibration {
namespace {

// Closer than this, two samples are one standing point.
constexpr double kSamePointM = 1e-3;

}  // namespace

truth_path::truth_path(std::vector<truth_sample> samples) : samples_(std::move(samples)) {
    std::stable_sort(
        samples_.begin(), samples_.end(),
        [](const truth_sample& a, const truth_sample& b) { return a.time_ms < b.time_ms; });
}

std::optional<Eigen::Vector3d> truth_path::at(std::int64_t time_ms) const {
    const auto later = std::lower_bound(
        samples_.begin(), samples_.end(), time_ms,
        [](const truth_sample& sample, std::int64_t t) { return sample.time_ms < t; });
    if (later == samples_.end()) return std::nullopt;
    if (later->time_ms == time_ms) return later->at;
    if (later == samples_.begin()) return std::nullopt;
    const truth_sample& a = *std::prev(later);
    const truth_sample& b = *later;
    const bool standing = (b.at - a.at).norm() <= kSamePointM;
    if (!standing && b.time_ms - a.time_ms > kMaxTruthGapMs) return std::nullopt;
    const double share =
        static_cast<double>(time_ms - a.time_ms) / static_cast<double>(b.time_ms - a.time_ms);
    return a.at + share * (b.at - a.at);
}

std::int64_t truth_path::first_ms() const {
    return samples_.empty() ? 0 : samples_.front().time_ms;
}

std::int64_t truth_path::last_ms() const {
    return samples_.empty() ? 0 : samples_.back().time_ms;
}

}  // namespace app::calibration
