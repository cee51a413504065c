// The rescan behind the anchor endpoints and the cloud set-up: one scan, chosen by the link.
#include "app/anchors/anchors.hpp"

namespace app {

scan_result rescan_anchors(anchor_list& list, const rescan_links& links) {
    if (links.broker != nullptr)
        return scan_broker_anchors(list, *links.broker, UDP_SCAN_DURATION, links.network);
    if (links.serial) return scanUARTAnchors(list, links.cloud);
    if (links.udp) {
        const auto receiver = links.udp_receiver ? links.udp_receiver() : nullptr;
        if (!receiver) {
            scan_result failed;
            failed.failure = "UDP server could not be started";
            return failed;
        }
        return scanUDPAnchors(*receiver, list, UDP_SCAN_DURATION, links.network);
    }
    scan_result failed;
    failed.failure = "No anchor link selected";
    return failed;
}

}  // namespace app
