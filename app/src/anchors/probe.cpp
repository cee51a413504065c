// The probe of one serial port and the MAC query of an anchor's channel.
#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>

#include <fmt/format.h>
#include <df_report/mac.hpp>
#include <qelvar_serial/serial_port.hpp>

#include "app/anchors/anchors.hpp"
#include "app/logging.hpp"
#include "app/mode_flags.hpp"
#include "utf8.hpp"

namespace app {
namespace {

constexpr std::size_t kMacDigits = 12;
constexpr const char* kMacReplyPrefix = "+UMLA:";

}  // namespace

qelvar_serial::SerialSettings anchor_port_settings(probe_variant variant) {
    qelvar_serial::SerialSettings settings;
    settings.baud_rate = ANCHOR_BAUDRATE;
    settings.rtscts = true;
    settings.read_timeout =
        variant == probe_variant::scan ? DEFAULT_READ_TIMEOUT : RELOAD_READ_TIMEOUT;
    settings.write_timeout = DEFAULT_WRITE_TIMEOUT;
    return settings;
}

std::unique_ptr<qelvar_serial::SPA> check_anchor(const std::string& port, probe_variant variant,
                                                 const port_opener& opener, bool command_mode) {
    const auto log = console_logger("Anchors");
    std::unique_ptr<qelvar_serial::SPA> spa;
    try {
        const auto settings = anchor_port_settings(variant);
        auto stream =
            opener ? opener(port, settings) : qelvar_serial::open_serial_port(port, settings);
        stream->reset_input();
        stream->reset_output();
        spa = std::make_unique<qelvar_serial::SPA>(std::move(stream));

        const bool ask = variant == probe_variant::scan || command_mode;
        std::optional<std::string> reply = ask ? spa->command("AT+UDFENABLE=0") : std::string();
        const std::string shown = reply ? *reply : "-1";
        if (variant == probe_variant::scan) {
            std::cout << escape_control_characters(
                             fmt::format("{}: Check anchor responded '{}'", port, shown)) +
                             "\n"
                      << std::flush;
        } else {
            log->debug("{}: Check anchor responded '{}'", port, shown);
        }
        if (!reply) {
            log->warn("{}: No qelvar anchor detected on this port", port);
            spa->close();
            return nullptr;
        }
        return spa;
    } catch (const std::exception& error) {
        log->debug("{}: probe failed: {}", port, error.what());
        if (spa) {
            try {
                spa->close();
            } catch (const std::exception&) {
                // Gone already.
            }
        }
        return nullptr;
    }
}

std::optional<std::string> format_reported_mac(std::string_view id) {
    if (!is_valid_utf8(id)) return std::nullopt;
    const auto twelve = utf8_prefix(id, kMacDigits);
    if (!twelve) return std::nullopt;
    // A line end or a separator among the twelve means the id was shorter or of another form.
    const auto refused = [](unsigned char byte) {
        return byte < 0x20 || byte == 0x7F || byte == ':';
    };
    if (std::any_of(twelve->begin(), twelve->end(), refused)) return std::nullopt;
    return df_report::mac_text(*twelve);
}

std::string get_mac_address(qelvar_serial::SPA& spa) {
    const std::optional<std::string> reply = spa.command("AT+UMLA=1");
    if (!reply) return NO_MAC_ADDRESS;
    // The digits follow the first ":" of the joined reply; a report line that slipped in before
    // the "+UMLA:" line would hold that ":" instead, so the reply line itself is looked for first.
    std::string_view text(*reply);
    const auto prefix = text.find(kMacReplyPrefix);
    std::string_view digits;
    if (prefix != std::string_view::npos) {
        digits = text.substr(prefix + std::string_view(kMacReplyPrefix).size());
    } else {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) {
            throw std::runtime_error("MAC address reply without ':': " + *reply);
        }
        digits = text.substr(colon + 1);
    }
    digits = digits.substr(0, digits.find(':'));
    // Bytes that are not text would make an anchor record no JSON answer can carry.
    if (!is_valid_utf8(digits)) throw std::runtime_error("MAC address reply is not UTF-8 text");
    const auto mac = format_reported_mac(digits);
    if (!mac) throw std::runtime_error("MAC address reply too short: " + *reply);
    return *mac;
}

std::string get_mac_address(const Anchor& anchor) {
    if (anchor.spa() == nullptr) throw std::logic_error("anchor without a serial channel");
    return get_mac_address(*anchor.spa());
}

}  // namespace app
