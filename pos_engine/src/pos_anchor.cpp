// PosAnchor: an anchor's pose and measured line of sight, and its rotation matrix trM.
#include <cmath>
#include <numbers>
#include <utility>

#include "lsq_locator/lsq_locator.hpp"

namespace lsq_locator {
namespace {

// The factor is formed first so that every conversion rounds the same way: deg * (pi / 180).
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;

// Standard right-handed rotation by `radians` about the named axis; false for an unknown name.
bool axis_rotation(const std::string& axis, double radians, Eigen::Matrix3d& rotation) {
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    if (axis == "x") {
        rotation << 1.0, 0.0, 0.0, 0.0, c, -s, 0.0, s, c;
    } else if (axis == "y") {
        rotation << c, 0.0, s, 0.0, 1.0, 0.0, -s, 0.0, c;
    } else if (axis == "z") {
        rotation << c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0;
    } else {
        return false;
    }
    return true;
}

}  // namespace

PosAnchor::InputRot::InputRot(std::vector<std::string> axis_names, std::vector<double> angles)
    : axis(std::move(axis_names)), angle(std::move(angles)) {}

PosAnchor::InputLm::InputLm(double phi_rad, double theta_rad)
    : phi(phi_rad), theta(theta_rad), dist(0.0) {}

PosAnchor::PosAnchor(double x_, double y_, double z_, double w_, std::vector<double> angle,
                     std::vector<std::string> axis, double phi_deg, double theta_deg)
    : x(x_),
      y(y_),
      z(z_),
      w(w_),
      rot(std::move(axis), std::move(angle)),
      lm(phi_deg * kRadiansPerDegree, theta_deg * kRadiansPerDegree),
      trM(Eigen::Matrix3d::Identity()) {
    trMatrix();
}

void PosAnchor::trMatrix() {
    trM.setIdentity();
    for (std::size_t k = 0; k < rot.axis.size(); ++k) {
        // The angle is read before the name is checked: a missing angle is reported first.
        const double radians = rot.angle.at(k) * kRadiansPerDegree;
        Eigen::Matrix3d rotation;
        if (!axis_rotation(rot.axis[k], radians, rotation)) throw InvalidAxisName(rot.axis[k]);
        // Stored at once, so a later failure leaves the product of the rotations before it.
        trM = trM * rotation;
    }
}

InvalidAxisName::InvalidAxisName(std::string name)
    : std::invalid_argument("Invalid axis name"), name_(std::move(name)) {}

}  // namespace lsq_locator
