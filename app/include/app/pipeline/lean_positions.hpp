#pragma once
// What "/ws/positions" streams: per tag only the smoothed position, the time of the newest report
// in it and how many anchors it was made from; and, per client, which tags changed since the
// client's last message.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/pipeline/coordinate_buffer.hpp"

namespace app {

struct lean_position {
    std::string tag;
    double x = 0;  // metres, plan frame; smoothed like "/ws/angles"
    double y = 0;
    double z = 0;
    std::int64_t time = 0;    // millisecond time of the newest report the position was made from
    std::size_t anchors = 0;  // anchors whose angles went into the position
    std::vector<std::string> anchor_ids{};  // their MAC texts, in anchor-list order
    int floor = 0;  // level of the floor the position is on; z is above that floor
};

// The tags of the newest list of `lists` (oldest first), positions smoothed over the lists.
std::vector<lean_position> lean_positions(const std::deque<result_list_ptr>& lists);

// One client's view: the position and anchors each tag had in the last message it was sent, for
// the tags of the newest positions only (a tag that is gone is forgotten and counts as new when it
// comes back).
class position_changes {
  public:
    // The message for `positions`: a JSON array of {"tag", "x", "y", "z", "time", "anchors",
    // "anchor_ids", "floor"} for the tags whose position, to the millimetre, differs from the one
    // last sent (or was never sent), which count as sent from now on. "anchor_ids" is left out
    // while it is the list this client was last sent for the tag: the anchors hearing a tag
    // rarely change, and the list would double the stream's bytes. Coordinates are written to
    // the millimetre. Empty text when no tag changed.
    std::string next_message(const std::vector<lean_position>& positions);

  private:
    struct sent_position {
        double x;
        double y;
        double z;
        bool operator==(const sent_position&) const = default;
    };
    struct sent_tag {
        sent_position at;
        std::vector<std::string> anchor_ids;
    };
    std::map<std::string, sent_tag, std::less<>> sent_;
};

}  // namespace app
