#pragma once
// The simulated tag: moves in straight lines through the unit square and bounces off its walls.

#include <memory>
#include <string>
#include <vector>

#include <thread_safety/mutex.hpp>

namespace anchorsim {

class FakeTag {
  public:
    // Position in normalised room units, speed in units per second.
    FakeTag(int tag_number, double x, double y, double z, double speed_x, double speed_y,
            double speed_z);

    const int tag_number;
    const std::string mac;
    const double raw_x, raw_y, raw_z;
    const double raw_speed_x, raw_speed_y, raw_speed_z;
    // Current position, each within [0, 1] once it started there.
    double x, y, z;
    // Step per update (speed times TAG_DELAY_PER_UPDATE); its sign flips at each bounce.
    double speed_x, speed_y, speed_z;

    // One update, axis by axis: a step that would leave [0, 1] is not taken and is reversed,
    // so the next update moves back inside. Exactly 0 or 1 is inside.
    void update();

    // "Tag FACE00000001: Normalized speed: (0.0025, 0.00025, 0.0)"
    std::string speed_text() const;
    // The tag CSV row: mac, x, y, z in the two-significant-digit form.
    std::string csv_row() const;
};

// The tag list and its lock: the tag thread moves tags only while holding it, and anchor
// threads read positions only while holding it, so a report never mixes two updates.
struct TagList {
    thread_safety::mutex tags_mutex;
    std::vector<std::unique_ptr<FakeTag>> tags GUARDED_BY(tags_mutex);
};

}  // namespace anchorsim
