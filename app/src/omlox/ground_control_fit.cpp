// The fit works in a local tangent plane (GeographicLib's LocalCartesian at the points' mean
// longitude and latitude), where a building's extent makes the earth's curvature negligible, so
// the map from the plan is linear: six unknowns, two equations per point, solved by a QR least
// squares. Collinear points leave the map undetermined across their line: refused by the
// smallest singular value of the centred plan points.
#include "app/omlox/ground_control_fit.hpp"

#include <cmath>

#include <Eigen/Dense>
#include <GeographicLib/LocalCartesian.hpp>

namespace app::omlox {
namespace {

// Plan points closer to a line than this (metres, as the spread across the line) fix no map.
constexpr double kMinSpreadM = 0.01;

}  // namespace

plan_transform plan_transform::fit(const std::vector<ground_control_point>& points) {
    if (points.size() < 3) {
        throw unfit_points("at least 3 ground control points are needed, " +
                           std::to_string(points.size()) + " given");
    }
    double lat = 0;
    double lon = 0;
    for (const auto& p : points) {
        if (!std::isfinite(p.longitude) || !std::isfinite(p.latitude) || !std::isfinite(p.x) ||
            !std::isfinite(p.y) || std::abs(p.latitude) > 90 || std::abs(p.longitude) > 180) {
            throw unfit_points("a ground control point is out of range");
        }
        lat += p.latitude;
        lon += p.longitude;
    }
    const auto n = static_cast<Eigen::Index>(points.size());
    plan_transform result;
    result.origin_lat_ = lat / static_cast<double>(n);
    result.origin_lon_ = lon / static_cast<double>(n);
    const GeographicLib::LocalCartesian plane(result.origin_lat_, result.origin_lon_, 0);

    Eigen::MatrixXd plan(n, 2);
    for (Eigen::Index i = 0; i < n; ++i) {
        plan(i, 0) = points[static_cast<std::size_t>(i)].x;
        plan(i, 1) = points[static_cast<std::size_t>(i)].y;
    }
    const Eigen::MatrixXd centred = plan.rowwise() - plan.colwise().mean();
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred);
    // The smallest singular value over sqrt(n) is the points' spread across their best line.
    if (svd.singularValues()(1) / std::sqrt(static_cast<double>(n)) < kMinSpreadM) {
        throw unfit_points(
            "the ground control points lie on one line (or on one point) of the "
            "plan: they fix no transform");
    }

    Eigen::MatrixXd design(n, 3);
    Eigen::MatrixXd target(n, 2);
    for (Eigen::Index i = 0; i < n; ++i) {
        const auto& p = points[static_cast<std::size_t>(i)];
        double east = 0;
        double north = 0;
        double up = 0;
        plane.Forward(p.latitude, p.longitude, 0, east, north, up);
        design.row(i) << p.x, p.y, 1;
        target.row(i) << east, north;
    }
    const Eigen::MatrixXd solution = design.colPivHouseholderQr().solve(target);
    for (int k = 0; k < 3; ++k) {
        result.a_[static_cast<std::size_t>(k)] = solution(k, 0);
        result.a_[static_cast<std::size_t>(k + 3)] = solution(k, 1);
    }
    const Eigen::MatrixXd misses = design * solution - target;
    const Eigen::VectorXd distances = misses.rowwise().norm();
    result.residual_m_ = std::sqrt(distances.squaredNorm() / static_cast<double>(n));
    result.worst_m_ = distances.maxCoeff();
    return result;
}

std::array<double, 2> plan_transform::to_wgs84(double x, double y) const {
    const GeographicLib::LocalCartesian plane(origin_lat_, origin_lon_, 0);
    const double east = a_[0] * x + a_[1] * y + a_[2];
    const double north = a_[3] * x + a_[4] * y + a_[5];
    double lat = 0;
    double lon = 0;
    double height = 0;
    plane.Reverse(east, north, 0, lat, lon, height);
    return {lon, lat};
}

std::array<double, 2> plan_transform::to_plan(double longitude, double latitude) const {
    const GeographicLib::LocalCartesian plane(origin_lat_, origin_lon_, 0);
    double east = 0;
    double north = 0;
    double up = 0;
    plane.Forward(latitude, longitude, 0, east, north, up);
    Eigen::Matrix2d m;
    m << a_[0], a_[1], a_[3], a_[4];
    const Eigen::Vector2d plan = m.inverse() * Eigen::Vector2d(east - a_[2], north - a_[5]);
    return {plan.x(), plan.y()};
}

}  // namespace app::omlox
