#pragma once
// The simulator's command line: a mode, an optional UDP port and the UDP destination host.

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
};

struct ParsedCommandLine {
    // None when the program must end now, with exit_status.
    std::optional<Settings> settings;
    int exit_status = 0;
};

// argv[1..]: one or more positional values and "--host ADDRESS" anywhere among them. The first
// value "UDP" or "udp" selects UDP mode, any other serial mode; the second is the UDP port. A
// port that is missing, not a decimal integer or outside 1..65535 is reported on `out` and the
// default kept. Without any value the usage and the error go to `err`, with exit status 2.
ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err);

}  // namespace anchorsim
