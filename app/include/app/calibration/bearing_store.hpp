#pragma once
// The raw bearings kept for calibration: each tag's recent reports per anchor (time, azimuth,
// elevation) for "calibration_window_s". Bounded in tags, in anchors per tag, in bearings per tag
// and in all; what does not fit is dropped and counted. Thread-safe: the calibration service adds
// and forgets, a solve copies one tag's bearings.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <thread_safety/mutex.hpp>

namespace app::calibration {

struct bearing {
    std::int64_t time_ms = 0;  // the server's wall clock when the report came
    float azimuth = 0;         // degrees, the report's corrected azimuth
    float elevation = 0;       // degrees
};

struct bearing_limits {
    std::size_t max_tags = 1024;
    std::size_t max_anchors_per_tag = 64;
    // Ten minutes of one tag at four anchors and 20 reports a second each is 48,000.
    std::size_t max_per_tag = 100000;
    std::size_t max_total = 1000000;
};

struct bearing_counts {
    std::uint64_t stored = 0;   // bearings held now
    std::uint64_t dropped = 0;  // refused or pushed out by a bound (not by the window)
    std::uint64_t tags = 0;     // tags held now
};

// One anchor's bearings of one tag, oldest first.
using anchor_bearings = std::pair<std::string, std::vector<bearing>>;

class bearing_store {
  public:
    explicit bearing_store(std::int64_t window_ms, bearing_limits limits = {});

    // Keeps `b`, first letting go of this anchor's bearings that left the window. A tag at its
    // bound loses its oldest bearing; a new tag, a new anchor of a tag, or any bearing beyond the
    // total bound is refused.
    void add(std::string_view tag, std::string_view anchor, const bearing& b);
    void forget(const std::string& tag);
    // Lets go of every bearing older than the window at `now_ms`, and of the tags left without.
    void expire(std::int64_t now_ms);

    // The bearings of `tag` taken from `from_ms` to `to_ms` (both included), per anchor.
    std::vector<anchor_bearings> bearings_of(const std::string& tag, std::int64_t from_ms,
                                             std::int64_t to_ms) const;
    bearing_counts counts() const;
    std::int64_t window_ms() const { return window_ms_; }

  private:
    struct tag_bearings {
        std::map<std::string, std::deque<bearing>, std::less<>> anchors;
        std::size_t size = 0;
    };
    void drop_oldest(tag_bearings& tag) REQUIRES(mutex_);

    const std::int64_t window_ms_;
    const bearing_limits limits_;
    mutable thread_safety::mutex mutex_;
    std::map<std::string, tag_bearings, std::less<>> tags_ GUARDED_BY(mutex_);
    std::size_t total_ GUARDED_BY(mutex_) = 0;
    std::uint64_t dropped_ GUARDED_BY(mutex_) = 0;
};

}  // namespace app::calibration
