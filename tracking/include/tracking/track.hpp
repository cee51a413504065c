#pragma once
// The track of one tag: a constant-velocity Kalman filter over its solved positions with a
// Mahalanobis gate against outliers.
//
// Each position first moves the filter on to its time (the covariance grows with the time since
// the last one, so after a gap the gate is wide and the track resumes), then is gated on its
// horizontal distance in sigmas of the innovation; a position within the gate corrects the
// filter, one outside is counted and ignored. Many outliers in a row mean the tag is elsewhere,
// and the track starts again there. The reported state looks input_lag_ms ahead along the
// velocity, because the solved positions come out of angle windows that trail the tag; the
// look-ahead fades out below a walking speed (a standing tag's velocity is noise).

#include <tracking/axis_filter.hpp>
#include <tracking/settings.hpp>

#include <array>
#include <cstdint>

namespace tracking {

struct position_fix {
    double x = 0, y = 0, z = 0;  // metres
    std::int64_t time_ms = 0;    // of the newest report that went into it
};

struct track_state {
    double x = 0, y = 0, z = 0;     // metres
    double vx = 0, vy = 0, vz = 0;  // metres per second
    // One sigma, horizontal: the root of the sum of the two horizontal variances, in metres.
    double accuracy = 0;
    std::int64_t time_ms = 0;  // the time the state is for
};

enum class fix_outcome { started, accepted, rejected, restarted, invalid };

class track {
  public:
    explicit track(const tracker_settings& settings) : settings_(&settings) {}

    // `settings` must outlive the track. A fix older than the last one is taken at the last
    // one's time.
    fix_outcome add(const position_fix& fix);
    bool started() const { return started_; }
    std::int64_t last_fix_ms() const { return last_ms_; }
    std::uint64_t rejected_count() const { return rejected_; }
    // The state at `time_ms` (not before the last fix), ahead by the input lag.
    track_state state_at(std::int64_t time_ms) const;

  private:
    void start(const position_fix& fix);

    const tracker_settings* settings_;
    std::array<axis_filter, 3> axes_;
    bool started_ = false;
    std::int64_t last_ms_ = 0;
    int rejections_in_row_ = 0;
    std::uint64_t rejected_ = 0;
};

}  // namespace tracking
