#pragma once
// The anchor list: the anchors in use, in the order in which they were found or restored.
//
// Copy on write: every change installs a new immutable vector, and readers take a snapshot, so the
// reading loop walks one consistent list for a whole pass while handlers replace, clear or append.
// An anchor dropped from the list lives on until the last snapshot that holds it is gone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "app/anchors/anchor.hpp"

namespace app {

using anchor_ptr = std::shared_ptr<Anchor>;
using anchor_snapshot = std::shared_ptr<const std::vector<anchor_ptr>>;

class anchor_list {
  public:
    anchor_list();
    anchor_snapshot snapshot() const;
    void replace(std::vector<anchor_ptr> anchors);
    void append(anchor_ptr anchor);
    void clear();
    std::size_t size() const { return snapshot()->size(); }
    bool empty() const { return snapshot()->empty(); }
    // Counts the changes of the list (not of the anchors' records), so that a watcher can tell
    // that the list changed without holding on to an old snapshot and its anchors.
    std::uint64_t generation() const;

  private:
    mutable thread_safety::mutex mutex_;
    anchor_snapshot anchors_ GUARDED_BY(mutex_);
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
};

// The first anchor of `anchors` whose channel's port name equals `id`, whose MAC equals `id` in
// lower case, whose MAC equals `id`, or whose MAC without ":" equals `id`; null when none does.
anchor_ptr find_anchor_from_id(const std::vector<anchor_ptr>& anchors, std::string_view id);
// The configuration of that anchor; null when there is no such anchor or it is unconfigured.
std::shared_ptr<const anchor_config> find_config_of_anchor(const std::vector<anchor_ptr>& anchors,
                                                           std::string_view id);

}  // namespace app
