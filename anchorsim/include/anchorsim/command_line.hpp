#pragma once
// The simulator's command line: a mode, an optional UDP port, the UDP destination host, and the
// options that make the angles realistic and the tags many.

#include <anchorsim/angle_errors.hpp>
#include <anchorsim/calibration_options.hpp>
#include <anchorsim/constants.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace anchorsim {

struct Settings {
    // Exactly one of the two is true.
    bool use_serial = true;
    bool use_udp = false;
    int udp_port = 0;
    // The UDP destination host; none: the host's own address (get_ip).
    std::optional<std::string> host;
    // With --mqtt: the network anchors publish their reports to this broker under
    // aoa/<mqtt_site>/reports/<anchor> instead of sending datagrams.
    std::optional<std::string> mqtt_url;
    std::string mqtt_site = "site";
    // The positional values as given, for the log.
    std::vector<std::string> values;
    AngleErrorSettings angle_errors;
    // Metres per second on the demo plan; none: the default path speed.
    std::optional<double> speed_m_per_s;
    int tags = 1;
    // The pause after each pass of an anchor's reports: 1000 / --report-rate milliseconds, so that
    // each anchor reports each tag about that many times a second (the default 20: 50 ms).
    std::chrono::milliseconds report_pause = kReportPause;
    // none: a fresh seed each run.
    std::optional<std::uint64_t> seed;
    // Pose errors and standing points (calibration_options.hpp).
    CalibrationSettings calibration;
    // A building to simulate instead of the unit square (UDP or MQTT only).
    std::optional<std::string> site_file;
};

struct ParsedCommandLine {
    // None when the program must end now, with exit_status.
    std::optional<Settings> settings;
    int exit_status = 0;
};

// argv[1..]: one or more positional values and "--host ADDRESS" anywhere among them. The first
// value "UDP" or "udp" selects UDP mode, any other serial mode; the second is the UDP port. A
// port that is missing, not a decimal integer or outside 1..65535 is reported on `out` and the
// default kept. Without any value, or with an option outside its range (--angle-noise DEG >= 0,
// --outliers and --dropouts FRACTION in [0, 1], --speed M_PER_S >= 0, --tags N in 1..100,
// --report-rate N in 1..200, --seed N), the usage and the error go to `err`, with exit status 2.
// "--site FILE.json" names a site file (UDP mode only, not with --tags); "--site NAME" without
// ".json" is --mqtt-site NAME.
ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err);

// Whether "-h" or "--help" is among argv[1..] (before a "--"): the program then only prints its
// usage, and sets up nothing, its log files included.
bool asks_for_help(int argc, const char* const* argv);

}  // namespace anchorsim
