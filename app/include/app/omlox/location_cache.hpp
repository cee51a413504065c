#pragma once
// The newest smoothed position of every tag, as the position feed last gave it, with each tag's
// speed since the feed's previous list. Holds only what the newest list holds, so a tag the
// pipeline forgets leaves it with the next list.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/pipeline/position_feed.hpp"

namespace app::omlox {

struct tag_location {
    lean_position position;
    std::optional<double> speed;  // metres per second
};

class location_cache {
  public:
    // Called on the feed's thread.
    void update(const lean_position_list& list);

    std::shared_ptr<const std::vector<tag_location>> all() const;
    std::optional<tag_location> find(std::string_view tag) const;
    // Counts the lists taken: a reader that saw this number has seen the newest list.
    std::uint64_t generation() const;

  private:
    mutable thread_safety::mutex mutex_;
    std::shared_ptr<const std::vector<tag_location>> newest_ GUARDED_BY(mutex_) =
        std::make_shared<const std::vector<tag_location>>();
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
};

}  // namespace app::omlox
