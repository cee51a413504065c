#pragma once
// Anchor discovery: the probe that decides whether a serial port holds an anchor, the MAC query,
// the serial and UDP scans that fill an anchor list, the heading conversion of cloud anchors and
// the UTM projection (WGS 84) both ways. Messages go to the console logger "Anchors" (info).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <qelvar_serial/serial_stream.hpp>
#include <qelvar_serial/spa.hpp>
#include <qelvar_udp/udp_server.hpp>

#include "app/anchors/anchor.hpp"
#include "app/anchors/anchor_list.hpp"

namespace app {

// A scan with fewer anchors than this answers "success" false (the anchors found stay listed).
inline constexpr std::size_t min_number_of_scanned_anchors = 2;
inline constexpr int ANCHOR_BAUDRATE = 115200;
inline constexpr std::chrono::milliseconds DEFAULT_READ_TIMEOUT{1};
// The reload's probe reads with a longer time-out.
inline constexpr std::chrono::milliseconds RELOAD_READ_TIMEOUT{10};
inline constexpr std::chrono::seconds DEFAULT_WRITE_TIMEOUT{3};
inline constexpr const char* MAC_FORMAT = "{0}:{1}:{2}:{3}:{4}:{5}";
inline constexpr const char* NO_MAC_ADDRESS = "00:00:00:00:00:00";
// How long the UDP scan listens.
inline constexpr std::chrono::seconds UDP_SCAN_DURATION{4};

// The scan's probe prints its reply line and always asks; the reload's logs it at debug level and
// asks only in the cloud or local-positioning command modes (`use_orvane`, `use_pelcor`: the
// probe's `command_mode`).
enum class probe_variant { scan, reload };

// Opens a port by name; tests put a fake stream behind it.
using port_opener = std::function<std::unique_ptr<qelvar_serial::SerialStream>(
    const std::string& port, const qelvar_serial::SerialSettings& settings)>;

// The settings a port is probed with: 115200 8N1, RTS/CTS, write time-out 3 s, read time-out 1 ms
// (scan) or 10 ms (reload).
qelvar_serial::SerialSettings anchor_port_settings(probe_variant variant);

// Opens `port`, discards its buffers and asks "AT+UDFENABLE=0". The channel when the device
// answered "OK"; null (the port closed again) when it did not, or on any failure of the port.
// `opener` defaults to the platform's serial ports.
std::unique_ptr<qelvar_serial::SPA> check_anchor(const std::string& port,
                                                 probe_variant variant = probe_variant::scan,
                                                 const port_opener& opener = {},
                                                 bool command_mode = true);

// The MAC text form of the "+UMLA:" reply to "AT+UMLA=1"; "00:00:00:00:00:00" when the device did
// not confirm. Throws std::runtime_error on a reply without ":", with fewer than 12 characters
// after it or with bytes there that are not UTF-8 text, and the channel's errors (port gone, write
// time-out).
std::string get_mac_address(qelvar_serial::SPA& spa);
std::string get_mac_address(const Anchor& anchor);  // the anchor must have a channel

// The MAC text form of the digits of a MAC address reply (their first 12 characters in pairs,
// MAC_FORMAT; counted in UTF-8 characters, not bytes); nothing when they are not UTF-8 text, are
// fewer than 12 characters, or hold a control character or ":" among them. (A report's anchor id
// must be 12 hexadecimal digits exactly: df_report::is_anchor_id.)
std::optional<std::string> format_reported_mac(std::string_view id);

// A cloud heading (degrees, clockwise from north) as the position engine's heading:
// (90 - angle) mod 360, in [0, 360).
double orvane_angle_to_pos_engine(double angle);

// The result of a scan: the whole anchor list afterwards (earlier anchors included), in order.
struct scan_result {
    std::vector<anchor_ptr> anchors;
    bool success = false;
    // A serial scan in cloud mode: the cloud set-up takes each anchor's channel
    // (Anchor::release_spa) for its OrvaneAnchor; the JSON answer shows the port name under "spa".
    bool channels_for_cloud = false;
    // The UDP scan's entries carry "spa" null.
    bool udp = false;
    // Set when the scan could not run at all (no UDP receiver could be started, for instance).
    std::optional<std::string> failure;
    // Why a scan that ran found no anchor (the ports probed, the port listened on), for its
    // answer's "message".
    std::optional<std::string> nothing_found;
};

// {"anchors": [{"com", "config", "mac"[, "spa"]}, ...], "success": ...}, or
// {"success": false, "message": failure} for a scan that could not run; a scan that found no
// anchor adds "message": why.
nlohmann::ordered_json to_json(const scan_result& result);

// Probes every port that serial_ports() lists (ports held as channels already are not listed) and
// appends each anchor found to `list`. `opener` defaults to the platform's serial ports.
scan_result scanUARTAnchors(anchor_list& list, bool use_orvane, const port_opener& opener = {});

// How many anchors a network scan lists at most ("max_scan_anchors"), unless configured.
inline constexpr std::size_t default_max_scan_anchors = 64;

// What a network scan (UDP or the broker) may list, and the server's counts it adds to.
struct network_scan_settings {
    // At most this many anchors are listed, the first heard; the others are named once in the log
    // (how many, and the first few), so made-up ids cannot flood the list and what shows it.
    std::size_t max_anchors = default_max_scan_anchors;
    // The reports a UDP scan took in ("reports_total") and those it refused for an anchor id that
    // is no MAC address ("reports_unparsed"); null: not counted.
    health::counter* reports = nullptr;
    health::counter* unparsed = nullptr;
};

// Empties `list`, listens to `receiver` for `duration` and appends one anchor without a channel
// per reported anchor id, up to settings.max_anchors. An id that is not 12 hexadecimal digits
// (quotes removed) is refused, counted and named once at the end of the scan. Receiver errors
// other than its time-out reach the caller.
scan_result scanUDPAnchors(qelvar_udp::UDPServer& receiver, anchor_list& list,
                           std::chrono::milliseconds duration = UDP_SCAN_DURATION,
                           const network_scan_settings& settings = {});

// The anchors heard on the broker link, as its scan asks for them (the pipeline's inbox of broker
// reports is one).
class heard_anchor_source {
  public:
    virtual ~heard_anchor_source() = default;
    // Forgets the anchors heard so far; those heard from now on are returned by heard_anchors.
    virtual void start_listening_for_anchors() = 0;
    // MAC text forms, each once; ends the listening.
    virtual std::vector<std::string> heard_anchors() = 0;
};

// Empties `list`, listens to `source` for `duration` and appends one anchor without a channel
// per anchor id heard, up to settings.max_anchors.
scan_result scan_broker_anchors(anchor_list& list, heard_anchor_source& source,
                                std::chrono::milliseconds duration = UDP_SCAN_DURATION,
                                const network_scan_settings& settings = {});

// What the rescan of the anchor endpoints needs of the link in use.
struct rescan_links {
    bool serial = false;  // "use_serial"
    bool udp = false;     // "use_udp"
    bool cloud = false;   // "use_orvane": a serial scan keeps the channels for the cloud set-up
    // The broker link's anchors while that link is on, otherwise null.
    heard_anchor_source* broker = nullptr;
    // On the UDP link: the receiver to listen to (made when there is none yet), or null when it
    // cannot be bound.
    std::function<std::shared_ptr<qelvar_udp::UDPServer>()> udp_receiver;
    // The bound and the counts of a UDP or broker scan.
    network_scan_settings network;
};

// The rescan: the broker scan while the broker link is on, else a serial scan on the serial link,
// else a UDP scan on the UDP link. A scan that cannot run says why in `failure` ("UDP server could
// not be started", "No anchor link selected"). Run it where the anchor list changes (the link
// worker).
scan_result rescan_anchors(anchor_list& list, const rescan_links& links);

// The anchor id, in MAC text form, of a report line; nothing when the line is no report or its id
// is not 12 hexadecimal digits.
std::optional<std::string> report_anchor_mac(const std::string& line);

// UTM projection on WGS 84. Throws std::invalid_argument outside latitudes [-80, 84] or for a
// position that does not fall into a zone 1..60.
utm_position to_utm(double latitude, double longitude);

struct lat_long {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
};

// The reverse projection: easting and northing in metres in `zone` (1..60) with the band `letter`
// ("C".."X" without "I" and "O"; "N" and above: northern hemisphere). Throws std::invalid_argument
// for another zone or letter.
lat_long from_utm(double easting, double northing, int zone, char letter);

// The latitude band letter of `latitude` in [-80, 84].
char utm_band_letter(double latitude);

}  // namespace app
