#pragma once
// Where the tag was: the points a user gives with their times (points where it stood, or a
// walked path sampled in time), and the position at any time between two of them.

#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Core>

namespace app::calibration {

struct truth_sample {
    std::int64_t time_ms = 0;
    Eigen::Vector3d at = Eigen::Vector3d::Zero();
};

// Two samples further apart than this are not joined: the tag may have gone anywhere between.
inline constexpr std::int64_t kMaxTruthGapMs = 2000;

class truth_path {
  public:
    // Sorts `samples` by time.
    explicit truth_path(std::vector<truth_sample> samples);

    // The position at `time_ms`: a sample's own at its time, interpolated linearly between two
    // neighbours at most kMaxTruthGapMs apart, or held between two neighbours at the same point
    // (the tag stood there) however far apart. None otherwise.
    std::optional<Eigen::Vector3d> at(std::int64_t time_ms) const;

    std::int64_t first_ms() const;
    std::int64_t last_ms() const;
    bool empty() const { return samples_.empty(); }

  private:
    std::vector<truth_sample> samples_;
};

}  // namespace app::calibration
