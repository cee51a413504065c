#pragma once
// The tracks of all tags, by tag name, fed with the anchors' bearings, and each anchor's residuals
// against them. Not thread-safe: one thread feeds it and reads it.
//
// A tag's track starts at a position given with one of its bearings (the tag's solved position),
// since one bearing alone fixes no point; until then its bearings wait. Bounded: at most
// max_tracks tracks (the ones heard longest ago leave first), each forgotten after forget_ms
// without bearings.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tracking/anchor_residuals.hpp>
#include <tracking/bearing.hpp>
#include <tracking/imm_track.hpp>
#include <tracking/settings.hpp>
#include <tracking/track_state.hpp>

namespace tracking {

struct tag_track {
    std::string tag;
    track_state state;
};

enum class bearing_outcome { started, accepted, rejected, restarted, waiting, unusable };

struct tracker_counts {
    std::uint64_t accepted = 0, rejected = 0, restarted = 0, waiting = 0, unusable = 0;
    std::uint64_t evicted = 0;  // tracks dropped to keep within max_tracks
};

class tracker {
  public:
    explicit tracker(tracker_settings settings);
    tracker(const tracker&) = delete;
    tracker& operator=(const tracker&) = delete;

    // `start`, when given, is where the tag's track starts if it has none (or restarts, after a
    // run of rejections); it need only be roughly right.
    bearing_outcome add(std::string_view tag, const bearing& b, const start_point* start);
    // Every track with a bearing within stale_ms of `now_ms`, ordered by tag, as it stood at its
    // newest bearing; tracks silent for forget_ms (and anchors as long) are dropped.
    std::vector<track_snapshot> snapshots(std::int64_t now_ms);
    // The same, predicted to `now_ms`.
    std::vector<tag_track> states(std::int64_t now_ms);
    std::vector<anchor_figures> anchors() const { return residuals_.figures(); }
    // Drops the tag's track (the tag was forgotten elsewhere).
    void forget(std::string_view tag);
    const tracker_counts& counts() const { return counts_; }
    const tracker_settings& settings() const { return settings_; }
    std::size_t size() const { return tracks_.size(); }

  private:
    struct entry {
        imm_track filter;
        bool started = false;
        std::int64_t last_ms = 0;      // newest bearing
        std::int64_t accepted_ms = 0;  // newest bearing taken
        int rejections_in_row = 0;
        int floor = 0;
    };
    struct text_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    entry& entry_of(std::string_view tag);
    void start(entry& e, const start_point& at, const bearing& b);

    tracker_settings settings_;
    double gate2_;
    std::unordered_map<std::string, entry, text_hash, std::equal_to<>> tracks_;
    anchor_residuals residuals_;
    tracker_counts counts_;
};

}  // namespace tracking
