#include "app/tracking/chosen_positions.hpp"

#include <memory>

#include "app/tracking/tracking_settings.hpp"

namespace app {

lean_position_list lean_tracked_positions(const std::vector<tracking::tag_track>& tracks) {
    auto out = std::make_shared<std::vector<lean_position>>();
    out->reserve(tracks.size());
    for (const auto& t : tracks) {
        out->push_back({t.tag, t.state.x, t.state.y, t.state.z, t.state.report_ms, 0});
    }
    return out;
}

chosen_positions::chosen_positions(const nlohmann::ordered_json& config, position_feed& feed,
                                   track_listeners& tracked, position_feed::listener call)
    : feed_(feed), tracked_(tracked) {
    const tracking_config settings = tracking_config_of(config);
    if (settings.enabled && settings.publish_tracked) {
        tracked_id_ =
            tracked_.add([call = std::move(call)](const std::vector<tracking::tag_track>& tracks) {
                call(lean_tracked_positions(tracks));
            });
    } else {
        feed_id_ = feed_.add(std::move(call));
    }
}

chosen_positions::~chosen_positions() {
    if (feed_id_ != 0) feed_.remove(feed_id_);
    if (tracked_id_ != 0) tracked_.remove(tracked_id_);
}

}  // namespace app
