#pragma once
// The usual start of an end-to-end test with the simulator: the server on the UDP link, anchorsim
// sending to it, its four anchors found by a scan and placed on the demo plan.

#include <memory>
#include <string>
#include <vector>

#include "anchorsim_process.hpp"
#include "server_process.hpp"

namespace e2e {

struct simulated_site {
    std::unique_ptr<anchorsim_e2e::AnchorsimProcess> simulator;
    int udp_port = 0;  // where the server takes the reports
};

// Links `server` to UDP on a free port, starts anchorsim there (in the server's folder, under
// "anchorsim", with `extra_args` after the link arguments), scans and places the four anchors.
// Throws std::runtime_error naming the step that failed and the server's answer.
simulated_site start_simulated_site(const server_process& server,
                                    const std::vector<std::string>& extra_args = {});

}  // namespace e2e
