#pragma once
// The server's side of the cloud module's two operations: the run-engine callback, which makes a
// run's anchors the anchor list and starts direction finding, and the anchor scan of the set-up.

#include <memory>
#include <optional>
#include <vector>

#include "app/anchors/anchor.hpp"
#include "app/orvane/cloud_client.hpp"
#include "app/pipeline/pipeline.hpp"

namespace app::orvane {

// Replaces the pipeline's anchor list with `anchors`; then on the serial link enables direction
// finding (holding uartMutex) and gives its result, on the UDP link gives startEngine(); nothing
// when neither link is on. Run it on the link worker.
std::optional<bool> runEngineOrvane(pipeline& state,
                                    const std::vector<std::shared_ptr<OrvaneAnchor>>& anchors);

// The rescan of the anchor endpoints as the cloud set-up needs it: each entry can hand over its
// anchor's serial channel. Run it on the link worker.
std::optional<cloud_scan_result> scan_anchors_for_cloud(pipeline& state);

// registerCallbacks(runEngineOrvane, scan_anchors_for_cloud) on `module`, both on `state`, which
// must outlive the module's use of them.
void connect_cloud_callbacks(pipeline& state, cloud_client& module);

}  // namespace app::orvane
