#pragma once
// The tie between a zone's plan frame (metres) and WGS84, fitted from its ground control points:
// an affine map from plan metres to a local east-north plane centred on the points, least squares
// over all points. Affine rather than a similarity so that a plan drawn with its y axis pointing
// down (as images are) or scaled unevenly still fits.

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace app::omlox {

struct ground_control_point {
    double longitude = 0;  // degrees, WGS84
    double latitude = 0;
    double x = 0;  // metres, plan frame
    double y = 0;
};

// Thrown when the points cannot fix a transform (fewer than three, not finite, or collinear).
class unfit_points : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

class plan_transform {
  public:
    // Fits the points; throws unfit_points.
    static plan_transform fit(const std::vector<ground_control_point>& points);

    // Plan metres to {longitude, latitude}.
    std::array<double, 2> to_wgs84(double x, double y) const;
    // {longitude, latitude} to plan metres.
    std::array<double, 2> to_plan(double longitude, double latitude) const;

    // Root mean square, in metres, of the distance between each point's measured and fitted place.
    double residual_m() const noexcept { return residual_m_; }
    // Largest such distance, metres.
    double worst_m() const noexcept { return worst_m_; }

  private:
    double origin_lat_ = 0;
    double origin_lon_ = 0;
    // east = a[0] x + a[1] y + a[2]; north = a[3] x + a[4] y + a[5]
    std::array<double, 6> a_{};
    double residual_m_ = 0;
    double worst_m_ = 0;
};

}  // namespace app::omlox
