#pragma once
// A simulated direction-finding anchor: its place in the unit square, its identity, its link and
// the report line it would send for a tag at a given position.

#include <anchorsim/addresses.hpp>
#include <anchorsim/angle_errors.hpp>
#include <anchorsim/layout.hpp>
#include <anchorsim/true_pose.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/logger.h>
#include <qelvar_serial/serial_stream.hpp>
#include <thread_safety/mutex.hpp>

namespace anchorsim {

// (value - r_min) / r_max when r_max > 0, else 0. The divisor is the maximum, not the span:
// anchor 0 always sits at the origin, so the minimums of x and y are 0 anyway.
double normalize(double value, double r_min, double r_max);

struct Position {
    double x = 0;
    double y = 0;
    double z = 0;
};

// The steps of the report computation for one anchor and one tag, kept for the anchor CSV row.
struct ReportGeometry {
    double dx = 0;  // after the close-distance replacement
    double dy = 0;  // negated: the room's y grows the other way round the bearing
    double dz = 0;
    double a_rad = 0;  // arctan(|dy| / |dx|), in [0, pi/2]
    int a_deg = 0;     // a_rad in whole degrees, truncated
    int adj = 0;       // the tag's bearing from the anchor, from +y towards +x
    int norm = 0;      // bearing minus facing, in [0, 360); 0 when the tag is on the anchor
    int alt = 0;       // elevation in whole degrees, truncated: only the noise makes it non-zero
};

// `errors` adds its noise to the angles before they are truncated and replaces the azimuth of
// a reflection; without errors the report is the exact one.
ReportGeometry report_geometry(const Position& anchor, int normal_az, const Position& tag,
                               const AngleDraw& errors = {});

// The anchor's clock for report lines: wall-clock milliseconds since the Unix epoch.
using MillisSource = std::int64_t (*)();

class AnchorSim {
  public:
    // com: the port name ("" for a UDP anchor); com_number: the number the addresses are built
    // from; anchor_number: 1, 2, ... in creation order, which also picks the layout place.
    // anchorlog: where calculateUUDF(..., log = true) writes its rows; may be null.
    AnchorSim(std::string com, int com_number, int anchor_number, bool df_running,
              std::shared_ptr<spdlog::logger> anchorlog = nullptr, MillisSource now = nullptr);

    // Link: the open port of a serial anchor, none for a UDP anchor. Used only by the anchor's
    // own thread once that runs.
    std::unique_ptr<qelvar_serial::SerialStream> ser;
    const std::string com;
    const int com_number;
    const int anchor_number;
    // Both are changed by the AT responder on the anchor's thread only; atomic so that the rest
    // of the program may look at them.
    std::atomic<bool> df_running;
    std::atomic<bool> echo{true};

    const AnchorAddresses addresses;
    const std::string& mac() const { return addresses.umla[1]; }
    const std::string& anchor_id() const { return addresses.umla[1]; }
    const std::string user_defined_str;

    const LayoutPlace place;
    int raw_x() const { return place.raw_x; }
    int raw_y() const { return place.raw_y; }
    int raw_z() const { return place.raw_z; }
    int normal_az() const { return place.normal_az; }
    int normal_alt() const { return place.normal_alt; }

    // The normalised position (the raw one until normalize runs). Guarded, because the position
    // query may read it on the anchor's thread while the main thread normalises.
    Position position() const;
    AnchorSim& normalize(double min_x, double max_x, double min_y, double max_y, double min_z,
                         double max_z);

    // The report line (with CR LF) for a tag at the given normalised position. With log, the
    // line carries the position as the tag's actual one and one anchor CSV row is written.
    std::string calculateUUDF(std::string_view tag_id, double tag_x, double tag_y, double tag_z,
                              bool log = false, const AngleDraw& errors = {}) const;
    // The errors of this anchor's reports; none: exact angles. Set before the anchor's thread
    // starts and used by that thread only.
    std::optional<AngleErrors> angle_errors;
    // With pose errors (pose_errors.hpp): the anchor's true pose, which its reports follow
    // instead of the placed one. Set before the first tag exists; read only under the tags lock.
    std::optional<TruePose> true_pose;
    // act_x, act_y: -1 when not given.
    std::string createUUDF(std::string_view instance_id, double az_deg, double alt_deg,
                           double act_x = -1, double act_y = -1) const;

  private:
    std::shared_ptr<spdlog::logger> anchorlog_;
    MillisSource now_;
    mutable thread_safety::mutex position_mutex_;
    Position position_ GUARDED_BY(position_mutex_);
};

}  // namespace anchorsim
