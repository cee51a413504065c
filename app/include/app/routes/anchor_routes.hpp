#pragma once
// The anchor endpoints: "/api/rescan", "/api/anchor", "/api/anchors", "/api/clear", GET and POST
// "/api/udp", "/api/useuart". They run on the link worker.

#include <optional>

#include <nlohmann/json.hpp>

#include "app/anchors/anchors.hpp"
#include "app/web_application.hpp"

namespace app {

// The rescan: a serial scan or, on the UDP link, a 4 s UDP scan. Returns the scan result
// {"anchors": [...], "success": ...} as the HTTP answer shows it.
nlohmann::ordered_json scanAnchors(pipeline& state);

// POST "/api/anchor" with a checked body {"mac", "config"}: gives every anchor of that exact MAC
// the record and writes anchor_config.txt. Run it on the link worker.
json_answer configure_anchor(pipeline& state, const nlohmann::ordered_json& body);

// GET "/api/clear": closes the channels (serial link), empties the anchor list and the coordinate
// buffer, deletes the saved configuration. Run it on the link worker.
json_answer clear_anchors(pipeline& state);

void register_anchor_routes(web_application& web);

// The port that the "port" value of a POST "/api/udp" body names: a text of decimal digits for a
// port 1..65535 (leading zeros allowed); nothing for anything else.
std::optional<int> udp_port_number(const nlohmann::ordered_json& port);

// Start-up: the UDP report receiver on `udp_port`; a port that cannot be bound is reported and
// start-up goes on without a receiver.
void start_udp_receiver(pipeline& state);

}  // namespace app
