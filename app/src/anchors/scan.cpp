// The two scans that fill an anchor list: every serial port in turn, or 4 s of UDP reports.
#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <df_report/mac.hpp>
#include <qelvar_serial/comport.hpp>

#include "anchors/unheeded_ids.hpp"
#include "app/anchors/anchors.hpp"
#include "app/logging.hpp"
#include "app/server_stop.hpp"
#include "utf8.hpp"

namespace app {
namespace {

using nlohmann::ordered_json;

// The closing messages shared by both scans; sets "success" by the count.
void finish(scan_result& result) {
    const auto log = console_logger("Anchors");
    const std::size_t count = result.anchors.size();
    result.success = count >= min_number_of_scanned_anchors;
    if (count == 0) {
        log->critical("/api/rescan/: No anchors detected!");
    } else if (!result.success) {
        log->warn(
            "/api/rescan/: Detected {} anchors, but at least {} are needed for operation. Start "
            "background thread",
            count, min_number_of_scanned_anchors);
    } else {
        log->debug("/api/rescan/: Detected {} anchors. Start background thread", count);
    }
    if (log->should_log(spdlog::level::debug)) {
        log->debug("/api/rescan: res={:s}", to_json(result).dump());
    }
}

// An anchor heard over the network (UDP or the broker): no serial channel, not yet configured.
anchor_ptr network_anchor(const std::string& mac) {
    auto anchor = std::make_shared<Anchor>(nullptr, std::nullopt);
    anchor->mac = mac;
    return anchor;
}

// The anchors a network scan heard, listed up to the cap; the others are named once at its end.
class heard_list {
  public:
    heard_list(anchor_list& list, std::size_t max_anchors) : list_(list), max_(max_anchors) {}

    void heard(const std::string& mac) {
        if (listed_.contains(mac)) return;
        if (listed_.size() >= max_) {
            left_out_.note(mac);
            return;
        }
        listed_.insert(mac);
        list_.append(network_anchor(mac));
    }

    // The one line about the anchors heard beyond the cap, if any were.
    void log_left_out(const char* scan) const {
        if (left_out_.empty()) return;
        console_logger("Anchors")->warn(
            "{}: listed the first {} anchors heard (\"max_scan_anchors\"), left out {}", scan, max_,
            left_out_.summary());
    }

  private:
    anchor_list& list_;
    const std::size_t max_;
    std::set<std::string> listed_;
    unheeded_ids left_out_;
};

// "a, b, c", and the number of the others beyond the first ten.
std::string join_names(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 10;
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    if (names.size() > kShown) text += fmt::format(" and {} more", names.size() - kShown);
    return text;
}

std::string seconds_text(std::chrono::milliseconds duration) {
    return fmt::format("{:g} s", static_cast<double>(duration.count()) / 1000.0);
}

// The result of a network scan: every anchor now in `list`; `nothing_found` says why when empty.
scan_result network_scan_result(const anchor_list& list, std::string nothing_found) {
    scan_result result;
    result.nothing_found = std::move(nothing_found);
    result.anchors = *list.snapshot();
    result.udp = true;
    finish(result);
    return result;
}

// What a UDP datagram says about its sender.
struct heard_report {
    bool is_report = false;          // a +UUDF report, or bytes that cannot be told apart from one
    std::optional<std::string> mac;  // its anchor id in MAC text form, when the id is usable
    std::string id;                  // the id as received, quotes and CR LF pairs removed
};

heard_report reported_anchor(std::string_view datagram) {
    // Bytes that are not text cannot be read as a report; they count as a malformed one.
    const bool text = is_valid_utf8(datagram);
    const heard_report no_report = text ? heard_report{} : heard_report{true, std::nullopt, {}};
    const auto colon = datagram.find(':');
    if (colon == std::string::npos) return no_report;
    std::string head(datagram.substr(0, colon));
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (head.find("+UUDF") == std::string::npos) return no_report;

    std::string_view rest(datagram);
    rest.remove_prefix(colon + 1);
    for (int field = 0; field < 6; ++field) {
        const auto comma = rest.find(',');
        if (comma == std::string_view::npos) return no_report;
        rest.remove_prefix(comma + 1);
    }
    std::string id(rest.substr(0, rest.find(',')));
    id.erase(std::remove(id.begin(), id.end(), '"'), id.end());
    // As the parser does: its CR LF pairs go before the id is looked at (one pass, pairs only).
    for (auto pair = id.find("\r\n"); pair != std::string::npos; pair = id.find("\r\n", pair)) {
        id.erase(pair, 2);
    }
    // An anchor id is a MAC address: the reports of any other id are never taken, so an anchor of
    // that id would only stand in the way of every tag.
    if (!text || !df_report::is_anchor_id(id)) return {true, std::nullopt, std::move(id)};
    return {true, df_report::mac_text(id), std::move(id)};
}

}  // namespace

std::optional<std::string> report_anchor_mac(const std::string& line) {
    return reported_anchor(line).mac;
}

scan_result scan_broker_anchors(anchor_list& list, heard_anchor_source& source,
                                std::chrono::milliseconds duration,
                                const network_scan_settings& settings) {
    console_logger("Anchors")->debug("Scanning for anchors reporting over MQTT");
    list.clear();
    source.start_listening_for_anchors();
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        throw_if_server_stopping();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    heard_list heard(list, settings.max_anchors);
    for (const auto& mac : source.heard_anchors()) heard.heard(mac);
    heard.log_left_out("Scanning for anchors reporting over MQTT");
    return network_scan_result(list, "No anchor reported through the MQTT broker in " +
                                         seconds_text(duration) +
                                         " (the broker unreachable, or no gateway publishing)");
}

ordered_json to_json(const scan_result& result) {
    if (result.failure) return {{"success", false}, {"message", *result.failure}};
    auto entries = ordered_json::array();
    for (const auto& anchor : result.anchors) {
        const auto config = anchor->config();
        ordered_json entry = {{"com", anchor->com()},
                              {"config", config ? *config : ordered_json(nullptr)},
                              {"mac", anchor->mac}};
        // A channel has no JSON form: the answer names its port.
        if (result.channels_for_cloud) entry["spa"] = anchor->com();
        if (result.udp) entry["spa"] = nullptr;
        entries.push_back(std::move(entry));
    }
    ordered_json answer = {{"anchors", std::move(entries)}, {"success", result.success}};
    if (result.anchors.empty() && result.nothing_found) answer["message"] = *result.nothing_found;
    return answer;
}

scan_result scanUARTAnchors(anchor_list& list, bool use_orvane, const port_opener& opener) {
    const auto log = console_logger("Anchors");
    std::vector<std::string> probed;
    for (const auto& port : qelvar_serial::comport::serial_ports()) {
        probed.push_back(port);
        throw_if_server_stopping();
        log->debug("{}: /api/rescan/ Checking for anchor", port);
        std::shared_ptr<Anchor> anchor;
        try {
            auto spa = check_anchor(port, probe_variant::scan, opener);
            if (!spa) continue;
            anchor = std::make_shared<Anchor>(std::move(spa), std::nullopt);
            anchor->mac = get_mac_address(*anchor);
            list.append(anchor);
        } catch (const std::exception& error) {
            log->error("{}: /api/rescan/ Checking for anchor: {}", port, error.what());
            // Dropping the record closes its port.
            anchor.reset();
        }
    }
    scan_result result;
    result.anchors = *list.snapshot();
    result.channels_for_cloud = use_orvane;
    result.nothing_found =
        probed.empty() ? std::string("No anchor found: no serial port to probe")
                       : "No anchor answered on the serial ports probed: " + join_names(probed);
    finish(result);
    return result;
}

scan_result scanUDPAnchors(qelvar_udp::UDPServer& receiver, anchor_list& list,
                           std::chrono::milliseconds duration,
                           const network_scan_settings& settings) {
    constexpr const char* kScan = "Scanning for UDP anchors";
    console_logger("Anchors")->debug(kScan);
    list.clear();
    heard_list heard(list, settings.max_anchors);
    // Any host that reaches the port can send such reports, so a scan names them only once, at
    // its end.
    unheeded_ids refused;
    const auto count = [](health::counter* counter) {
        if (counter != nullptr) counter->add();
    };
    bool heard_any = false;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        throw_if_server_stopping();
        const auto datagram = receiver.readline().first;
        if (datagram.empty()) continue;
        heard_any = true;
        const auto report = reported_anchor(datagram);
        if (!report.is_report) continue;
        count(settings.reports);
        if (!report.mac) {
            count(settings.unparsed);
            refused.note(report.id);
            continue;
        }
        heard.heard(*report.mac);
    }
    if (!refused.empty()) {
        console_logger("Anchors")->warn(
            "{}: refused {} reports whose anchor id is not 12 hexadecimal digits, from {}", kScan,
            refused.reports(), refused.summary());
    }
    heard.log_left_out(kScan);
    const std::string port = std::to_string(receiver.getName());
    std::string why = "No datagram heard on UDP port " + port + " in " + seconds_text(duration);
    if (heard_any) {
        why = "No anchor found: datagrams came in on UDP port " + port +
              ", but none was a report with a usable anchor id";
    }
    return network_scan_result(list, std::move(why));
}

}  // namespace app
