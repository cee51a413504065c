#include "app/orvane/run_engine.hpp"

#include <thread_safety/mutex.hpp>

#include "app/anchors/df_control.hpp"
#include "app/mode_flags.hpp"
#include "app/orvane/orvane.hpp"
#include "app/pipeline/pipeline_state.hpp"
#include "app/pipeline/reading_loop.hpp"
#include "app/routes/anchor_routes.hpp"

namespace app::orvane {

std::optional<bool> runEngineOrvane(const std::vector<std::shared_ptr<OrvaneAnchor>>& anchors) {
    app::anchors.replace(std::vector<anchor_ptr>(anchors.begin(), anchors.end()));
    if (use_serial) {
        thread_safety::mutex_lock lock(uartMutex);
        return enable_df();
    }
    if (use_udp) return startEngine();
    return std::nullopt;
}

std::optional<cloud_scan_result> scan_anchors_for_cloud() {
    const scan_result scanned = rescan_anchors();
    cloud_scan_result result;
    result.success = scanned.success;
    for (const auto& anchor : scanned.anchors) {
        connected_anchor entry;
        entry.com = anchor->com();
        const auto config = anchor->config();
        entry.config = config ? *config : nlohmann::ordered_json();
        entry.mac = anchor->mac;
        if (scanned.channels_for_cloud && anchor->spa() != nullptr) {
            entry.take_channel = [anchor] {
                // The reading loop may be reading this channel.
                thread_safety::mutex_lock lock(uartMutex);
                return anchor->release_spa();
            };
        }
        result.anchors.push_back(std::move(entry));
    }
    return result;
}

void connect_cloud_callbacks() {
    registerCallbacks(runEngineOrvane, scan_anchors_for_cloud);
}

}  // namespace app::orvane
