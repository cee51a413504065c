#pragma once
// The tracks of all tags, by tag name. Not thread-safe: one thread feeds it and reads it.

#include <tracking/settings.hpp>
#include <tracking/track.hpp>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tracking {

struct tag_track {
    std::string tag;
    track_state state;
};

struct tracker_counts {
    std::uint64_t accepted = 0, rejected = 0, restarted = 0, invalid = 0;
};

class tracker {
  public:
    explicit tracker(tracker_settings settings) : settings_(settings) {}
    tracker(const tracker&) = delete;
    tracker& operator=(const tracker&) = delete;

    fix_outcome add(const std::string& tag, const position_fix& fix);
    // The state at `now_ms` of every track with a fix within stale_ms, ordered by tag; tracks
    // silent for forget_ms are dropped.
    std::vector<tag_track> states(std::int64_t now_ms);
    const tracker_counts& counts() const { return counts_; }
    const tracker_settings& settings() const { return settings_; }

  private:
    tracker_settings settings_;
    std::unordered_map<std::string, track> tracks_;
    tracker_counts counts_;
};

}  // namespace tracking
