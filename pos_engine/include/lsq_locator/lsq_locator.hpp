#pragma once
// lsq_locator: the position engine. A caller describes each anchor and the direction in which it
// sees a tag as a PosAnchor; ls_algo_3d_v2 returns the point that lies, in the weighted
// least-squares sense, on all of the anchors' lines of sight.

#include <array>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>

namespace lsq_locator {

// One anchor with one measured line of sight.
class PosAnchor {
public:
    // The anchor's orientation: rotations composed in list order; angle[k] (degrees) belongs to axis[k].
    struct InputRot {
        InputRot(std::vector<std::string> axis, std::vector<double> angle);
        std::vector<std::string> axis;
        std::vector<double> angle;
    };

    // The measured line of sight in the anchor's own frame, in radians: phi about the local z axis
    // from local x towards local y, theta from the local z axis.
    struct InputLm {
        InputLm(double phi, double theta);
        double phi;
        double theta;
        double dist;  // always 0.0
    };

    // angle: rotation angles in degrees; axis: "x", "y" or "z" each; phi_deg, theta_deg: the line of
    // sight in degrees. Throws InvalidAxisName (and no record exists) when an axis name is unknown.
    PosAnchor(double x, double y, double z, double w, std::vector<double> angle,
              std::vector<std::string> axis, double phi_deg, double theta_deg);

    // Recomputes trM = R(rot[0]) * R(rot[1]) * ... from the identity. On failure trM holds the
    // product of the rotations before the failing one.
    void trMatrix();

    double x;
    double y;
    double z;
    double w;
    InputRot rot;
    InputLm lm;
    Eigen::Matrix3d trM;
};

// Thrown by trMatrix for an axis name other than "x", "y" or "z"; what() is "Invalid axis name".
class InvalidAxisName : public std::invalid_argument {
public:
    explicit InvalidAxisName(std::string name);
    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;
};

// Thrown by ls_algo_3d_v2 when the normal matrix cannot be inverted.
class SingularMatrix : public std::runtime_error {
public:
    SingularMatrix();
};

// Text form used in the engine log: "([x:1.5, y:2.0, z:0.0, w:1, phi:0.0, theta:1.5707963267948966, rot:...])".
std::string to_string(const PosAnchor& anchor);
// "[" + the anchors' text forms joined by ", " + "]".
std::string to_string(const std::vector<PosAnchor>& anchors);

// Weighted least-squares intersection of the anchors' lines of sight: (x, y, z) in the anchors'
// frame and unit. Thread-safe. Throws SingularMatrix when the lines do not fix a point.
std::array<double, 3> ls_algo_3d_v2(const std::vector<PosAnchor>& anchors);

// Load-time set-up: opens "lsalgolog.json" in the working directory (emptying it), holds records
// in a 400-record memory buffer and logs the opening "[". Throws std::runtime_error when the file
// cannot be opened. Calls before load() solve normally without logging. Idempotent.
void load();

// Whether ls_algo_3d_v2 logs its input; set true by load(). Nothing in the system clears it.
extern std::atomic<bool> log_lsalg;

}  // namespace lsq_locator
