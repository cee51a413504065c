#pragma once
// What "/api/status" and "/metrics" read of the tracker: each anchor's bearing residuals against
// the tracks, as the tracker's thread last published them. One per server (services.hpp).

#include <memory>
#include <vector>

#include <tracking/anchor_residuals.hpp>

#include <thread_safety/mutex.hpp>

namespace app {

class track_figures {
  public:
    using figures = std::vector<tracking::anchor_figures>;
    // Any thread; empty before the tracker publishes (or without a tracker).
    std::shared_ptr<const figures> anchors() const EXCLUDES(mutex_);
    void set_anchors(std::shared_ptr<const figures> anchors) EXCLUDES(mutex_);

  private:
    mutable thread_safety::mutex mutex_;
    std::shared_ptr<const figures> anchors_ GUARDED_BY(mutex_);
};

}  // namespace app
