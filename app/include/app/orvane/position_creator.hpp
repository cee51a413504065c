#pragma once
// OrvanePositionCreator: the frame of one cloud run. The third anchor of the published model is
// the reference: the creator places every anchor in metres east and north of it (pos_engine_x,
// pos_engine_y) and turns positions of that frame back into latitude and longitude.

#include <memory>
#include <vector>

#include "app/anchors/anchor.hpp"
#include "app/orvane/local_frame.hpp"

namespace app::orvane {

// The reference anchor's place in the model's list.
inline constexpr std::size_t REFERENCE_ANCHOR_INDEX = 2;

class OrvanePositionCreator {
  public:
    // Sets pos_engine_x and pos_engine_y of every anchor (the reference gets 0, 0). Call it before
    // the anchors join the anchor list. Throws std::invalid_argument with fewer than three anchors
    // or a position outside the UTM projection.
    explicit OrvanePositionCreator(std::vector<std::shared_ptr<OrvaneAnchor>> anchors);

    const std::vector<std::shared_ptr<OrvaneAnchor>>& anchors() const noexcept { return anchors_; }
    const OrvaneAnchor& a0() const noexcept { return *anchors_[REFERENCE_ANCHOR_INDEX]; }
    double x_off() const noexcept { return frame_.x_off(); }
    double y_off() const noexcept { return frame_.y_off(); }
    const local_frame& frame() const noexcept { return frame_; }

    // Latitude and longitude of the local position (x, y); z plays no part.
    geo_position to_geo(double x, double y) const { return frame_.to_geo(x, y); }

  private:
    static local_frame reference_frame(const std::vector<std::shared_ptr<OrvaneAnchor>>& anchors);

    std::vector<std::shared_ptr<OrvaneAnchor>> anchors_;
    local_frame frame_;
};

}  // namespace app::orvane
