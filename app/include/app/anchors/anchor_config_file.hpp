#pragma once
// The saved anchor configuration "anchor_config.txt": a JSON list of [port name, MAC, configuration
// or null] triples in anchor-list order, written whole by the configuration endpoint, deleted by
// the clear endpoint and read by the reload.

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>
#include <qelvar_udp/udp_server.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/anchors/anchors.hpp"
#include "app/mode_flags.hpp"

namespace app {

// The triples held in the file's content `text`, or nothing when it is not a JSON list of
// [text, text, object or null] triples.
std::optional<nlohmann::ordered_json> parse_saved_triples(std::string_view text);

// Writes the triples of `anchors`. False when the file cannot be written.
bool save_anchor_config(const anchor_list& anchors);

// Re-opens and identifies the saved anchors (serial: by port name; UDP: by a scan, then by MAC)
// and appends them to `anchors`, on the links that `flags` has on; the UDP link's scan listens to
// `receiver` (none: no UDP anchors), bounded and counted by `scan`. True when the list is
// non-empty afterwards.
bool load_anchor_config(anchor_list& anchors, const mode_flags& flags,
                        const std::shared_ptr<qelvar_udp::UDPServer>& receiver,
                        const network_scan_settings& scan = {});

// Removes the file if it exists. False when it exists and cannot be removed.
bool delete_anchor_config();

}  // namespace app
