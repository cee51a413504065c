#pragma once
// The simulated tag's true path over time, rebuilt from the positions the simulator puts into its
// reports (two decimals of the unit square) and their send times.

#include <cstdint>
#include <vector>

namespace accuracy {

struct track_sample {
    double t_ms = 0;   // send time, wall-clock milliseconds since the Unix epoch
    double value = 0;  // one coordinate in the unit square, as reported (two decimals)
};

// One coordinate of the tag over time. The tag moves at constant speed between the walls 0 and 1,
// so between two wall contacts a straight line fitted to the rounded samples recovers the path far
// better than the 0.01 rounding of a single sample.
class true_axis {
  public:
    // samples: in any order; at least two at distinct times away from the walls.
    explicit true_axis(std::vector<track_sample> samples);

    // The coordinate at time t_ms; outside the sampled time range the nearest line extends.
    double at(double t_ms) const;
    double first_ms() const { return first_ms_; }
    double last_ms() const { return last_ms_; }
    // Root mean square of (reported - fitted) over the samples; about 0.0029 for pure rounding.
    double residual_rms() const { return residual_rms_; }
    // The times at which the tag turned at a wall (between two fitted runs).
    std::vector<double> wall_contacts() const;

  private:
    struct segment {
        double begin_ms, end_ms;  // times of its first and last sample
        double offset, slope;     // value = offset + slope * (t - begin_ms)
        double at(double t_ms) const { return offset + slope * (t_ms - begin_ms); }
    };
    std::vector<segment> segments_;
    double first_ms_ = 0;
    double last_ms_ = 0;
    double residual_rms_ = 0;
};

}  // namespace accuracy
