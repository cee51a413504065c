#pragma once
// lsq_locator: the position engine. A caller describes each anchor and the direction in which it
// sees a tag as a PosAnchor; ls_algo_3d_v2 returns the point that lies, in the weighted
// least-squares sense, on all of the anchors' lines of sight.

#include <array>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>

namespace lsq_locator {

// One anchor with one measured line of sight. A plain value: the caller builds it for one
// computation and the engine keeps nothing of it.
class PosAnchor {
  public:
    // The anchor's orientation: rotations composed in list order; angle[k] (degrees) belongs to
    // axis[k].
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
        double dist;  // always 0.0; nothing reads it
    };

    // angle: rotation angles in degrees; axis: "x", "y" or "z" each; phi_deg, theta_deg: the line
    // of sight in degrees. Throws what trMatrix throws, and then no record exists.
    PosAnchor(double x, double y, double z, double w, std::vector<double> angle,
              std::vector<std::string> axis, double phi_deg, double theta_deg);

    // Recomputes trM = R(rot[0]) * R(rot[1]) * ... from the identity, so trM * d maps a direction d
    // of the anchor's frame to room coordinates. Throws InvalidAxisName for an unknown axis name
    // and std::out_of_range when an axis has no angle; trM then holds the product of the rotations
    // before the failing one. Angles beyond the number of axes are ignored.
    void trMatrix();

    double x;
    double y;
    double z;
    double w;  // weight of both equations of this anchor
    InputRot rot;
    InputLm lm;
    Eigen::Matrix3d trM;
};

// Thrown by trMatrix for an axis name other than "x", "y" or "z" (compared exactly, case and
// spaces included); what() is "Invalid axis name", name() the offending text.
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

// Text form used in the engine log:
// "([x:1.5, y:2.0, z:0.0, w:1, phi:0.0, theta:1.5707963267948966, rot:<... object at 0x...>])".
// Floating values print in the shortest form that reads back, always with a decimal point or an
// exponent; w prints without a decimal point when it holds a whole number (callers pass 1).
std::string to_string(const PosAnchor& anchor);
// "[" + the anchors' text forms joined by ", " + "]".
std::string to_string(const std::vector<PosAnchor>& anchors);

// Weighted least-squares intersection of the anchors' lines of sight: (x, y, z) in the anchors'
// frame and unit. Thread-safe; keeps no state between calls except the engine log. Throws
// SingularMatrix when the lines do not fix a point (no anchor, one anchor, parallel lines, ...).
std::array<double, 3> ls_algo_3d_v2(const std::vector<PosAnchor>& anchors);

// How the engine log is kept. The defaults keep one file without a size limit, written by the
// solving thread when a batch of 400 records is full.
struct EngineLogOptions {
    // Size cap of "lsalgolog.json" in bytes, 0 for none. A full file becomes "lsalgolog.1.json"
    // (older ones move up to .2, .3, ...) and a new file starts with "[".
    std::uint64_t max_bytes = 0;
    // Full files kept besides the current one; the oldest beyond it is deleted.
    unsigned keep_files = 3;
    // Batches are written by a thread of the log's own, so solving never waits for the disk; a
    // batch that finds the writer too far behind is dropped and counted.
    bool writer_thread = false;
};

// Totals of the engine log since load().
struct EngineLogFigures {
    std::uint64_t records_dropped = 0;  // by a full writer queue, a full disk or a failed write
    std::uint64_t bytes_written = 0;
};

// Load-time set-up: opens "lsalgolog.json" in the working directory (emptying it), holds records
// in a 400-record memory buffer and logs the opening "[". Throws std::runtime_error naming the
// file when it cannot be opened. Calls before load() solve normally without logging. A second
// call does nothing. The held records are written at orderly process end.
void load();
void load(const EngineLogOptions& options);

// Zero before load().
EngineLogFigures engine_log_figures();

// Whether ls_algo_3d_v2 logs its input once load() has run; true from the start and set true again
// by load(). The server clears it when its setting "engine_log" is false.
extern std::atomic<bool> log_lsalg;

}  // namespace lsq_locator
