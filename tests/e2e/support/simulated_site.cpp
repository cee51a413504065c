#include "simulated_site.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace e2e {

simulated_site start_simulated_site(const server_process& server,
                                    const std::vector<std::string>& extra_args) {
    const int udp_port = free_udp_port();
    const auto link =
        server.post_json("/api/udp", nlohmann::json{{"port", std::to_string(udp_port)}}.dump());
    if (link.status != 200 || !link.json().value("success", false)) {
        throw std::runtime_error("POST /api/udp: " + link.body);
    }
    std::vector<std::string> args = {"UDP", std::to_string(udp_port), "--host", "127.0.0.1"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    auto simulator =
        std::make_unique<anchorsim_e2e::AnchorsimProcess>(server.folder() / "anchorsim", args);
    const auto scan = server.get("/api/rescan");
    if (scan.status != 200 ||
        scan.json()["anchors"].size() != std::size(anchorsim_e2e::kDemoPlanAnchors)) {
        throw std::runtime_error("GET /api/rescan: " + scan.body);
    }
    for (const auto& a : anchorsim_e2e::kDemoPlanAnchors) {
        const auto placed = server.post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
        if (placed.status != 200) throw std::runtime_error("POST /api/anchor: " + placed.body);
    }
    return {std::move(simulator), udp_port};
}

}  // namespace e2e
