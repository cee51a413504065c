// "anchor_config.txt": the anchor list as JSON triples [port name, MAC, configuration or null].
// JSON keeps texts, numbers, booleans, nulls, lists and objects, and ordered_json keeps the
// configuration records' key order.
#include "app/anchors/anchor_config_file.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "app/anchors/anchors.hpp"
#include "app/atomic_file.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "app/server_stop.hpp"

namespace app {
namespace {

using nlohmann::ordered_json;

bool is_triple(const ordered_json& entry) {
    return entry.is_array() && entry.size() == 3 && entry[0].is_string() && entry[1].is_string() &&
           (entry[2].is_object() || entry[2].is_null());
}

}  // namespace

std::optional<ordered_json> parse_saved_triples(std::string_view text) {
    ordered_json triples = ordered_json::parse(text, nullptr, false);
    if (triples.is_discarded() || !triples.is_array()) return std::nullopt;
    for (const auto& entry : triples) {
        if (!is_triple(entry)) return std::nullopt;
    }
    return triples;
}

namespace {

// The saved triples, or nothing when the file is missing, unreadable or not a list of triples.
std::optional<ordered_json> read_saved_triples() {
    std::ifstream in(ANCHOR_CONFIG_FILE, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return parse_saved_triples(text);
}

std::optional<anchor_config> config_of(const ordered_json& triple) {
    if (triple[2].is_null()) return std::nullopt;
    return triple[2];
}

void reload_serial_anchors(anchor_list& anchors, const ordered_json& triples, bool command_mode) {
    const auto log = console_logger("routes");
    for (const auto& triple : triples) {
        throw_if_server_stopping();
        try {
            log->debug("Trying: {}", triple.dump());
            auto spa =
                check_anchor(triple[0].get<std::string>(), probe_variant::reload, {}, command_mode);
            if (!spa) continue;
            log->debug("OK, appending: {}", triple[1].get<std::string>());
            auto anchor = std::make_shared<Anchor>(std::move(spa), config_of(triple));
            // The device's own MAC: the configuration follows the port, not the saved MAC.
            anchor->mac = get_mac_address(*anchor);
            anchors.append(std::move(anchor));
        } catch (const std::exception& error) {
            std::cout << escape_control_characters(error.what()) << '\n' << std::flush;
        }
    }
}

void reload_udp_anchors(anchor_list& anchors, const ordered_json& triples,
                        qelvar_udp::UDPServer& receiver, const network_scan_settings& scan) {
    scanUDPAnchors(receiver, anchors, UDP_SCAN_DURATION, scan);
    for (const auto held = anchors.snapshot(); const auto& anchor : *held) {
        for (const auto& triple : triples) {
            if (triple[1].get_ref<const std::string&>() == anchor->mac) {
                anchor->set_config(config_of(triple));
            }
        }
    }
}

}  // namespace

bool save_anchor_config(const anchor_list& anchors) {
    auto triples = ordered_json::array();
    for (const auto held = anchors.snapshot(); const auto& anchor : *held) {
        const auto config = anchor->config();
        triples.push_back({anchor->com(), anchor->mac, config ? *config : ordered_json(nullptr)});
    }
    try {
        write_file_atomically(ANCHOR_CONFIG_FILE, triples.dump());
        return true;
    } catch (const std::exception& error) {
        console_logger("routes")->error("Unable to save the anchor configuration: {}",
                                        error.what());
        return false;
    }
}

bool load_anchor_config(anchor_list& anchors, const mode_flags& flags,
                        const std::shared_ptr<qelvar_udp::UDPServer>& receiver,
                        const network_scan_settings& scan) {
    const auto log = console_logger("routes");
    const auto triples = read_saved_triples();
    if (!triples) {
        log->debug("No saved config");
        return false;
    }
    log->debug("Anchor config: {}", triples->dump());
    if (flags.use_serial) {
        reload_serial_anchors(anchors, *triples, flags.use_pelcor || flags.use_orvane);
    }
    if (flags.use_udp && receiver) reload_udp_anchors(anchors, *triples, *receiver, scan);
    return !anchors.empty();
}

bool delete_anchor_config() {
    std::error_code error;
    std::filesystem::remove(ANCHOR_CONFIG_FILE, error);
    if (error) {
        console_logger("routes")->error("Unable to delete the anchor configuration: {}",
                                        error.message());
    }
    return !error;
}

}  // namespace app
