#include "app/orvane/position_creator.hpp"

#include <stdexcept>
#include <string>

namespace app::orvane {

local_frame OrvanePositionCreator::reference_frame(
    const std::vector<std::shared_ptr<OrvaneAnchor>>& anchors) {
    if (anchors.size() <= REFERENCE_ANCHOR_INDEX) {
        throw std::invalid_argument("the position frame needs at least three anchors, got " +
                                    std::to_string(anchors.size()));
    }
    const auto& reference = *anchors[REFERENCE_ANCHOR_INDEX];
    return local_frame(geo_position{reference.lat, reference.long_});
}

OrvanePositionCreator::OrvanePositionCreator(std::vector<std::shared_ptr<OrvaneAnchor>> anchors)
    : anchors_(std::move(anchors)), frame_(reference_frame(anchors_)) {
    for (const auto& anchor : anchors_) {
        frame_.to_local(geo_position{anchor->lat, anchor->long_}, anchor->pos_engine_x,
                        anchor->pos_engine_y);
    }
}

}  // namespace app::orvane
