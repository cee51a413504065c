#include <df_report/azimuth.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace df_report {
namespace {

// Conversions multiply by the factor pi/180 (and 180/pi), computed once, like the usual radians
// and degrees helpers and the pose model's degrees x (pi / 180). Writing x * pi / 180 instead
// rounds twice and moves many results by an ulp. Both give 29.999999999999996 for 30, but the
// angle buffers truncate to whole degrees, where the ulp matters: with the factor, -27 at
// elevation 0 gives -26.999999999999996 (a median input of -26); with x * pi / 180 exactly -27.
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

}  // namespace

double make_phi(double psi_deg, double theta_deg) {
    const double psi = psi_deg * kRadiansPerDegree;
    const double theta = theta_deg * kRadiansPerDegree;
    // At elevation +-90 the cosine is a tiny positive number, so the ratio saturates to +-1.
    const double ratio = std::clamp(std::sin(psi) / std::cos(theta), -1.0, 1.0);
    return std::asin(ratio) * kDegreesPerRadian;
}

}  // namespace df_report
