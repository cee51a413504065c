#include <anchorsim/command_line.hpp>

#include <anchorsim/constants.hpp>

#include <charconv>

#include <CLI/CLI.hpp>

namespace anchorsim {
namespace {

// A decimal integer (optional sign, blanks around it allowed) that is a usable UDP port.
std::optional<int> udp_port_of(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (text.front() == '+') text.remove_prefix(1);
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

ParsedCommandLine parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                     std::ostream& err) {
    CLI::App app("Simulates direction-finding anchors and a moving tag.", "anchorsim");
    std::vector<std::string> values;
    std::string host;
    app.add_option("values", values,
                   "mode (\"UDP\" or \"udp\" for UDP, anything else for serial), then the UDP port")
        ->required()
        ->expected(1, -1);
    app.add_option("--host", host, "UDP destination host (default: this host's own address)");
    std::string mqtt_url;
    std::string site_value;
    std::string mqtt_site;
    app.add_option("--mqtt", mqtt_url,
                   "publish the UDP anchors' reports to this broker (mqtt://host:port) instead");
    app.add_option("--site", site_value,
                   "a site file ending in .json (floors, anchors and tags of a building); any "
                   "other value: the site under which --mqtt publishes, as --mqtt-site");
    app.add_option("--mqtt-site", mqtt_site,
                   "the site under which --mqtt publishes (default: site)");
    AngleErrorSettings errors;
    std::optional<double> speed;
    int tags = 1;
    int report_rate = 20;
    std::optional<std::uint64_t> seed;
    app.add_option("--angle-noise", errors.noise_deg,
                   "Gaussian noise on both angles, one sigma in degrees (default 0)")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--outliers", errors.outlier_share,
                   "share of reports whose azimuth is a reflection, drawn uniformly from the "
                   "anchor's field of view (default 0)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--dropouts", errors.dropout_share, "share of reports not sent (default 0)")
        ->check(CLI::Range(0.0, 1.0));
    app.add_option("--speed", speed, "speed of the tags in m/s on the 6 m demo plan")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--tags", tags, "number of tags, each on its own path (default 1)")
        ->check(CLI::Range(1, 100));
    app.add_option("--report-rate", report_rate,
                   "reports of each tag per second from each anchor (default 20)")
        ->check(CLI::Range(1, 200));
    app.add_option("--seed", seed, "seed of the angle errors, for repeatable runs")
        ->check(CLI::NonNegativeNumber);
    CalibrationSettings calibration;
    add_calibration_options(app, calibration);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& failure) {
        err << app.help() << "anchorsim: error: " << failure.what() << '\n';
        return {std::nullopt, 2};
    }

    Settings settings;
    settings.values = values;
    settings.use_udp = values[0] == "UDP" || values[0] == "udp";
    settings.use_serial = !settings.use_udp;
    // "--site NAME" named the broker's site before site files existed; it still does.
    if (site_value.ends_with(".json")) {
        settings.site_file = site_value;
    } else if (!site_value.empty() && mqtt_site.empty()) {
        mqtt_site = site_value;
    }
    if (mqtt_site.empty()) mqtt_site = "site";
    if (settings.site_file && settings.use_serial) {
        err << app.help() << "anchorsim: error: --site FILE simulates network anchors: give UDP\n";
        return {std::nullopt, 2};
    }
    if (settings.site_file && app.count("--tags") > 0) {
        err << app.help() << "anchorsim: error: --tags cannot be combined with --site FILE, "
            << "whose tags are its own\n";
        return {std::nullopt, 2};
    }
    settings.udp_port = kDefaultUdpPort;
    if (!host.empty()) settings.host = host;
    if (!mqtt_url.empty()) settings.mqtt_url = mqtt_url;
    settings.mqtt_site = mqtt_site;
    settings.angle_errors = errors;
    settings.speed_m_per_s = speed;
    settings.tags = tags;
    settings.report_pause = std::chrono::milliseconds(1000 / report_rate);
    settings.seed = seed;
    settings.calibration = calibration;
    if (values.size() < 2) {
        out << "No UDP port given; using " << kDefaultUdpPort << std::endl;
    } else if (const auto port = udp_port_of(values[1])) {
        settings.udp_port = *port;
    } else {
        out << "Invalid UDP port '" << values[1] << "' (a number from 1 to 65535); using "
            << kDefaultUdpPort << std::endl;
    }
    return {std::move(settings), 0};
}

bool asks_for_help(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return false;
        if (arg == "-h" || arg == "--help") return true;
    }
    return false;
}

}  // namespace anchorsim
