#pragma once
// The newest smoothed position of every tag, as the position feed last gave it, with each tag's
// speed since the feed's previous list. Holds only what the newest list holds, so a tag the
// pipeline forgets leaves it with the next list. The tracker's newest states, when it runs, add
// each tracked tag's accuracy and its course.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <thread_safety/mutex.hpp>

#include <tracking/tracker.hpp>

#include "app/omlox/omlox_objects.hpp"
#include "app/pipeline/position_feed.hpp"

namespace app::omlox {

struct tag_location {
    lean_position position;
    std::optional<double> speed;  // metres per second
    // Metres: the radius of the 95 % circle of the tag's track (none untracked).
    std::optional<double> accuracy{};
    // Degrees in the plan, clockwise from its y axis towards its x axis: the track's velocity,
    // else the move since the previous list; none while the tag stands (below kMovingSpeed).
    std::optional<double> course{};
};

// Slower than this (m/s) a tag has no course: its direction would be noise.
inline constexpr double kMovingSpeed = 0.1;

// The direction (degrees as in tag_location::course) of a move by (dx, dy) metres in the plan;
// none for a move slower than kMovingSpeed over `seconds`.
std::optional<double> plan_course(double dx, double dy, double seconds);

// What the Location of `entry` carries besides its position, sent at `sent_ms`.
location_extras extras_of(const tag_location& entry, std::int64_t sent_ms);

class location_cache {
  public:
    // Called on the feed's thread.
    void update(const lean_position_list& list) EXCLUDES(mutex_);
    // Called on the tracker's thread with all its states: replaces the motions kept before.
    void update_motion(const std::vector<tracking::tag_track>& tracks) EXCLUDES(mutex_);

    std::shared_ptr<const std::vector<tag_location>> all() const;
    std::optional<tag_location> find(std::string_view tag) const;
    // Counts the lists taken: a reader that saw this number has seen the newest list.
    std::uint64_t generation() const;

  private:
    mutable thread_safety::mutex mutex_;
    std::shared_ptr<const std::vector<tag_location>> newest_ GUARDED_BY(mutex_) =
        std::make_shared<const std::vector<tag_location>>();
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
    struct motion {
        double accuracy;
        std::optional<double> course{};
    };
    // The tracker's newest states only, so bounded by its tracks and forgotten with them.
    std::unordered_map<std::string, motion> motions_ GUARDED_BY(mutex_);
};

}  // namespace app::omlox
