// The fit against points made by another road: each point's WGS84 place comes from a geodesic
// walk (distance and azimuth) from the plan's origin, not from the tangent plane the fit uses.
#include "app/omlox/ground_control_fit.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <GeographicLib/Geodesic.hpp>

namespace {

using app::omlox::ground_control_point;
using app::omlox::plan_transform;

// A plan whose y axis points south (as an image's rows do), turned 30 degrees, at Freiburg.
constexpr double kLat0 = 48.130216;
constexpr double kLon0 = 7.815694;
constexpr double kTurn = 30.0 * std::numbers::pi / 180.0;

// Where plan point (x, y) lies on the earth.
ground_control_point surveyed(double x, double y) {
    const double east = std::cos(kTurn) * x + std::sin(kTurn) * y;
    const double north = std::sin(kTurn) * x - std::cos(kTurn) * y;
    const double distance = std::hypot(east, north);
    const double azimuth = std::atan2(east, north) * 180.0 / std::numbers::pi;
    double lat = kLat0;
    double lon = kLon0;
    if (distance > 0) {
        GeographicLib::Geodesic::WGS84().Direct(kLat0, kLon0, azimuth, distance, lat, lon);
    }
    return {lon, lat, x, y};
}

// Metres between two WGS84 places.
double metres_between(double lon1, double lat1, double lon2, double lat2) {
    double distance = 0;
    GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, distance);
    return distance;
}

TEST(GroundControlFit, FitsSurveyedPointsAndMapsOtherPointsBothWays) {
    struct fit_case {
        const char* name;
        std::vector<std::array<double, 3>> points;  // plan x, y and metres of noise east
        double max_residual_m;
        double min_residual_m;
        double max_error_m;  // at the plan points checked below
    };
    const fit_case cases[] = {
        {"three exact points", {{0, 0, 0}, {40, 0, 0}, {0, 25, 0}}, 1e-3, 0, 2e-3},
        {"four exact corners", {{0, 0, 0}, {40, 0, 0}, {40, 25, 0}, {0, 25, 0}}, 1e-3, 0, 2e-3},
        {"eight points, 5 cm of noise",
         {{0, 0, 0.05},
          {40, 0, -0.05},
          {40, 25, 0.05},
          {0, 25, -0.05},
          {20, 0, -0.05},
          {20, 25, 0.05},
          {0, 12, 0.05},
          {40, 12, -0.05}},
         0.06,
         0.02,
         0.06},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ground_control_point> points;
        for (const auto& [x, y, noise] : c.points) {
            auto point = surveyed(x, y);
            // Noise east: about noise / (111 km * cos(lat)) degrees of longitude.
            point.longitude += noise / (111'320.0 * std::cos(kLat0 * std::numbers::pi / 180));
            points.push_back(point);
        }
        const auto fitted = plan_transform::fit(points);
        EXPECT_LE(fitted.residual_m(), c.max_residual_m);
        EXPECT_GE(fitted.residual_m(), c.min_residual_m);
        EXPECT_GE(fitted.worst_m(), fitted.residual_m());
        for (const auto& [x, y] : {std::pair{10.0, 10.0}, {33.0, 4.0}, {20.0, 12.5}}) {
            const auto truth = surveyed(x, y);
            const auto geo = fitted.to_wgs84(x, y);
            EXPECT_LE(metres_between(geo[0], geo[1], truth.longitude, truth.latitude),
                      c.max_error_m)
                << x << ", " << y;
            const auto back = fitted.to_plan(truth.longitude, truth.latitude);
            EXPECT_NEAR(back[0], x, c.max_error_m);
            EXPECT_NEAR(back[1], y, c.max_error_m);
        }
    }
}

TEST(GroundControlFit, RefusesPointsThatFixNoTransform) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct refused_case {
        const char* name;
        std::vector<ground_control_point> points;
    };
    const refused_case cases[] = {
        {"none", {}},
        {"two", {surveyed(0, 0), surveyed(10, 0)}},
        {"collinear", {surveyed(0, 0), surveyed(10, 5), surveyed(20, 10), surveyed(30, 15)}},
        {"one place thrice", {surveyed(3, 3), surveyed(3, 3), surveyed(3, 3)}},
        {"a millimetre off one line", {surveyed(0, 0), surveyed(10, 0.001), surveyed(20, 0)}},
        {"not a number", {surveyed(0, 0), surveyed(10, 0), {nan, kLat0, 0, 10}}},
        {"latitude beyond the pole", {surveyed(0, 0), surveyed(10, 0), {kLon0, 91, 0, 10}}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(plan_transform::fit(c.points), app::omlox::unfit_points) << c.name;
    }
}

}  // namespace
