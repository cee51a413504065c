#include "report_model.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include <anchorsim/anchor_sim.hpp>
#include <df_report/azimuth.hpp>
#include <lsq_locator/lsq_locator.hpp>

namespace accuracy {

namespace {

constexpr double kCloseDistance = 0.00001;

// The simulator's bearing rule without its truncation: degrees from +y towards +x, with the room's
// y difference negated as the simulator does.
double exact_bearing_difference(const demo_anchor& a, double tag_x, double tag_y) {
    double dx = tag_x - a.unit_x;
    const double dy = -(tag_y - a.unit_y);
    if (std::abs(dx) < kCloseDistance) dx = kCloseDistance;
    const double a_deg = std::atan(std::abs(dy) / std::abs(dx)) * 180.0 / std::numbers::pi;
    double adj = 0;
    if (dx >= 0 && dy >= 0) {
        adj = 90 + a_deg;
    } else if (dx >= 0) {
        adj = 90 - a_deg;
    } else if (dy >= 0) {
        adj = 270 - a_deg;
    } else {
        adj = 270 + a_deg;
    }
    double norm = std::fmod(adj - a.normal_az, 360.0);
    if (norm < 0) norm += 360.0;
    return norm > 180 ? norm - 360 : norm;
}

}  // namespace

double reported_azimuth(const demo_anchor& a, double tag_x, double tag_y, azimuth_form form) {
    if (form == azimuth_form::exact) return exact_bearing_difference(a, tag_x, tag_y);
    // The simulator's own computation, so the truncation is exactly the one it sends.
    const auto geometry =
        anchorsim::report_geometry({a.unit_x, a.unit_y, 0}, a.normal_az, {tag_x, tag_y, 0});
    const int reported = geometry.norm > 180 ? geometry.norm - 360 : geometry.norm;
    if (form == azimuth_form::whole_degrees) return reported;
    // The server corrects the azimuth for the elevation (0 here) and truncates the result before
    // taking medians; the sine round trip can land just below the whole degree.
    return std::trunc(df_report::make_phi(reported, 0));
}

std::array<double, 3> solve_from_azimuths(const std::array<double, 4>& azimuths) {
    std::vector<lsq_locator::PosAnchor> inputs;
    inputs.reserve(kDemoAnchors.size());
    for (std::size_t i = 0; i < kDemoAnchors.size(); ++i) {
        const auto& a = kDemoAnchors[i];
        const double tilt = 0;
        inputs.emplace_back(a.unit_x * kPlanMetres, a.unit_y * kPlanMetres, 0, 1,
                            std::vector<double>{a.azimuth_angle, -tilt},
                            std::vector<std::string>{"z", "y"}, -azimuths[i], 90 - 0.0);
    }
    return lsq_locator::ls_algo_3d_v2(inputs);
}

std::array<double, 3> solve_single_report(double tag_x, double tag_y, azimuth_form form) {
    std::array<double, 4> azimuths{};
    for (std::size_t i = 0; i < kDemoAnchors.size(); ++i) {
        azimuths[i] = reported_azimuth(kDemoAnchors[i], tag_x, tag_y, form);
    }
    return solve_from_azimuths(azimuths);
}

}  // namespace accuracy
