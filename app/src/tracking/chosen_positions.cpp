#include "app/tracking/chosen_positions.hpp"

#include <memory>
#include <utility>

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

bool tracked_positions_chosen(const nlohmann::ordered_json& config) {
    const tracking_config settings = tracking_config_of(config);
    return settings.enabled && settings.publish_tracked;
}

chosen_positions::chosen_positions(const nlohmann::ordered_json& config, position_feed& feed,
                                   track_listeners& tracked, position_feed::listener call)
    : feed_(feed), tracked_(tracked) {
    if (!tracked_positions_chosen(config)) {
        feed_id_ = feed_.add(std::move(call));
        return;
    }
    tracked_id_ = tracked_.add([this](const std::vector<tracking::tag_track>& tracks) {
        take_tracked(lean_tracked_positions(tracks));
    });
    feed_id_ = feed_.add([this, call = std::move(call)](const lean_position_list&) {
        if (auto positions = newest_tracked()) call(positions);
    });
}

void chosen_positions::take_tracked(lean_position_list positions) {
    thread_safety::mutex_lock lock(mutex_);
    tracked_positions_ = std::move(positions);
}

lean_position_list chosen_positions::newest_tracked() {
    thread_safety::mutex_lock lock(mutex_);
    return std::exchange(tracked_positions_, nullptr);
}

chosen_positions::~chosen_positions() {
    if (feed_id_ != 0) feed_.remove(feed_id_);
    if (tracked_id_ != 0) tracked_.remove(tracked_id_);
}

}  // namespace app
