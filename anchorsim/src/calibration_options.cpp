#include <anchorsim/calibration_options.hpp>

#include <anchorsim/tag_paths.hpp>

#include <charconv>
#include <sstream>

#include <CLI/CLI.hpp>

namespace anchorsim {
namespace {

std::optional<double> number_of(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::vector<std::array<double, 3>>> parse_stand_points(const std::string& text) {
    std::vector<std::array<double, 3>> points;
    std::stringstream list(text);
    std::string point;
    while (std::getline(list, point, ';')) {
        if (point.find_first_not_of(" \t") == std::string::npos) continue;
        std::stringstream fields(point);
        std::string field;
        std::vector<double> values;
        while (std::getline(fields, field, ',')) {
            const auto value = number_of(field);
            if (!value || *value < 0 || *value > kDemoPlanMetres) return std::nullopt;
            values.push_back(*value);
        }
        if (values.size() < 2 || values.size() > 3) return std::nullopt;
        points.push_back({values[0], values[1], values.size() == 3 ? values[2] : 0.0});
    }
    if (points.empty()) return std::nullopt;
    return points;
}

void add_calibration_options(CLI::App& app, CalibrationSettings& settings) {
    PoseErrorSettings& errors = settings.pose_errors;
    app.add_option("--heading-error", errors.heading_deg,
                   "each anchor's true heading is off its placed one by a seeded amount of up to "
                   "DEG degrees either way")
        ->check(CLI::Range(0.0, 180.0));
    app.add_option("--tilt-error", errors.tilt_deg,
                   "each anchor's true tilt is off 0 by up to DEG degrees either way")
        ->check(CLI::Range(0.0, 45.0));
    app.add_option("--position-error", errors.position_m,
                   "each anchor's true position is off its placed one horizontally by up to M "
                   "metres on the 6 m demo plan")
        ->check(CLI::Range(0.0, 3.0));
    app.add_option_function<std::string>(
           "--stand",
           [&settings](const std::string& text) {
               const auto points = parse_stand_points(text);
               if (!points) {
                   throw CLI::ValidationError("--stand",
                                              "expected \"x,y[,z];x,y[,z];...\" in metres from 0 "
                                              "to 6");
               }
               settings.stand.points_m = *points;
           },
           "tag FACE00000001 stands at each point (metres on the 6 m demo plan) in turn, then "
           "walks on")
        ->type_name("\"x,y[,z];...\"");
    app.add_option("--dwell", settings.stand.dwell_s,
                   "seconds the tag stands at each --stand point (default 5)")
        ->check(CLI::Range(0.1, 3600.0));
}

}  // namespace anchorsim
