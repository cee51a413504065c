#include "app/tracking/track_figures.hpp"

namespace app {

std::shared_ptr<const track_figures::figures> track_figures::anchors() const {
    thread_safety::mutex_lock lock(mutex_);
    if (!anchors_) return std::make_shared<const figures>();
    return anchors_;
}

void track_figures::set_anchors(std::shared_ptr<const figures> anchors) {
    thread_safety::mutex_lock lock(mutex_);
    anchors_ = std::move(anchors);
}

}  // namespace app
