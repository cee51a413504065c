#include "app/orvane/run_engine.hpp"

#include <thread_safety/mutex.hpp>

#include "app/anchors/anchors.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/df_control.hpp"
#include "app/pipeline/reading_loop.hpp"

namespace app::orvane {

std::optional<bool> runEngineOrvane(pipeline& state,
                                    const std::vector<std::shared_ptr<OrvaneAnchor>>& anchors) {
    state.anchors.replace(std::vector<anchor_ptr>(anchors.begin(), anchors.end()));
    if (state.flags.use_serial) {
        thread_safety::mutex_lock lock(state.uartMutex);
        return enable_df(state);
    }
    if (state.flags.use_udp) return startEngine(state);
    return std::nullopt;
}

std::optional<cloud_scan_result> scan_anchors_for_cloud(pipeline& state) {
    // In a serial scan in cloud mode the set-up takes the channels (Anchor::release_spa).
    const scan_result scanned = rescan_anchors(state.anchors, rescan_links_of(state));
    cloud_scan_result result;
    result.success = scanned.success;
    for (const auto& anchor : scanned.anchors) {
        connected_anchor entry;
        entry.com = anchor->com();
        const auto config = anchor->config();
        entry.config = config ? *config : nlohmann::ordered_json();
        entry.mac = anchor->mac;
        if (scanned.channels_for_cloud && anchor->spa() != nullptr) {
            entry.take_channel = [&state, anchor] {
                // The reading loop may be reading this channel.
                thread_safety::mutex_lock lock(state.uartMutex);
                return anchor->release_spa();
            };
        }
        result.anchors.push_back(std::move(entry));
    }
    return result;
}

void connect_cloud_callbacks(pipeline& state, cloud_client& module) {
    module.registerCallbacks(
        [&state](const std::vector<std::shared_ptr<OrvaneAnchor>>& anchors) {
            return runEngineOrvane(state, anchors);
        },
        [&state] { return scan_anchors_for_cloud(state); });
}

}  // namespace app::orvane
