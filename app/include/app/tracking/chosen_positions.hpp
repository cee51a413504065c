#pragma once
// The positions that the MQTT publisher and the history record, from the stream that "tracking"
// "positions" chooses: the pipeline's smoothed positions ("filtered", the default), or the
// tracker's ("tracked": each track at its newest report, with "anchors" 0 since a track is made
// from every anchor's bearings in turn). With tracking off, always the smoothed ones. Either way
// the consumer is called on the feed's thread, at most ten times a second (the tracked positions
// wait there for the feed's next call), so that it needs no lock of its own for them.
// Registered while the object lives.

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>
#include <tracking/tracker.hpp>

#include <thread_safety/mutex.hpp>

#include "app/pipeline/position_feed.hpp"
#include "app/tracking/track_listeners.hpp"

namespace app {

// The tracks as the lean positions the consumers of the feed take.
lean_position_list lean_tracked_positions(const std::vector<tracking::tag_track>& tracks);

// Whether `config` chooses the tracked positions (and the tracker runs).
bool tracked_positions_chosen(const nlohmann::ordered_json& config);

class chosen_positions {
  public:
    // `feed` and `tracked` must outlive the object.
    chosen_positions(const nlohmann::ordered_json& config, position_feed& feed,
                     track_listeners& tracked, position_feed::listener call);
    ~chosen_positions();
    chosen_positions(const chosen_positions&) = delete;
    chosen_positions& operator=(const chosen_positions&) = delete;

    bool tracked() const { return tracked_id_ != 0; }

  private:
    void take_tracked(lean_position_list positions) EXCLUDES(mutex_);
    lean_position_list newest_tracked() EXCLUDES(mutex_);

    position_feed& feed_;
    track_listeners& tracked_;
    std::uint64_t feed_id_ = 0;
    std::uint64_t tracked_id_ = 0;
    thread_safety::mutex mutex_;
    lean_position_list tracked_positions_ GUARDED_BY(mutex_);
};

}  // namespace app
