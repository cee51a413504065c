#include <tracking/confidence_radius.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace tracking {
namespace {

// The radius in units of the major axis' sigma for minor/major ratios 0, 0.1, ..., 1, found by
// integrating the Gaussian over the circle in polar form and searching the radius (offline).
constexpr std::array<double, 11> kRadiusPerMajorSigma{
    1.9600, 1.9625, 1.9704, 1.9842, 2.0051, 2.0359, 2.0813, 2.1460, 2.2303, 2.3318, 2.4477};

}  // namespace

double confidence_radius(double xx, double xy, double yy) {
    const double mean = (xx + yy) / 2;
    const double half = std::sqrt(std::max(0.0, (xx - yy) * (xx - yy) / 4 + xy * xy));
    const double major = std::max(0.0, mean + half);
    const double minor = std::clamp(mean - half, 0.0, major);
    if (major <= 0) return 0;
    const double ratio = std::sqrt(minor / major) * 10;
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(ratio), 9);
    const double k =
        kRadiusPerMajorSigma[at] + (ratio - static_cast<double>(at)) *
                                       (kRadiusPerMajorSigma[at + 1] - kRadiusPerMajorSigma[at]);
    return k * std::sqrt(major);
}

}  // namespace tracking
