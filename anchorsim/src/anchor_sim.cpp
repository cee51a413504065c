#include <anchorsim/anchor_sim.hpp>

#include <anchorsim/constants.hpp>
#include <anchorsim/pose_errors.hpp>

#include <cmath>
#include <numbers>
#include <utility>

#include <fmt/format.h>
#include <df_report/millis.hpp>
#include <df_report/report_writer.hpp>
#include <df_report/trimmed.hpp>

namespace anchorsim {
double normalize(double value, double r_min, double r_max) {
    return r_max > 0 ? (value - r_min) / r_max : 0.0;
}

ReportGeometry report_geometry(const Position& anchor, int normal_az, const Position& tag,
                               const AngleDraw& errors) {
    ReportGeometry g;
    g.dx = tag.x - anchor.x;
    g.dy = -(tag.y - anchor.y);
    g.dz = tag.z - anchor.z;
    // A tag straight along the y axis would make the angle undefined; it reads as 89 degrees.
    if (std::fabs(g.dx) < CLOSE_DISTANCE) g.dx = CLOSE_DISTANCE;
    g.a_rad = std::atan(std::fabs(g.dy) / std::fabs(g.dx));
    // Noise on a moves the bearing continuously: 90 + a and 270 - a stay right for a below 0 or
    // above 90 degrees.
    g.a_deg =
        static_cast<int>(std::trunc(g.a_rad * 180.0 / std::numbers::pi + errors.azimuth_noise_deg));
    // -0.0 >= 0 holds, so a zero difference of either sign counts as non-negative.
    if (g.dx >= 0) {
        g.adj = g.dy >= 0 ? 90 + g.a_deg : 90 - g.a_deg;
    } else {
        g.adj = g.dy >= 0 ? 270 - g.a_deg : 270 + g.a_deg;
    }
    g.norm = ((g.adj - normal_az) % 360 + 360) % 360;
    if (std::fabs(g.dy) <= CLOSE_DISTANCE && std::fabs(g.dx) <= CLOSE_DISTANCE) g.norm = 0;
    if (errors.outlier_deg) {
        g.norm = (static_cast<int>(std::trunc(*errors.outlier_deg)) % 360 + 360) % 360;
    }
    g.alt = static_cast<int>(std::trunc(errors.elevation_noise_deg));
    return g;
}

AnchorSim::AnchorSim(std::string com_name, int com_num, int number, bool df_on,
                     std::shared_ptr<spdlog::logger> anchorlog, MillisSource now)
    : com(std::move(com_name)),
      com_number(com_num),
      anchor_number(number),
      df_running(df_on),
      addresses(make_addresses(com_num, number)),
      place(layout_place(number - 1)),
      anchorlog_(std::move(anchorlog)),
      now_(now != nullptr ? now : &df_report::now_ms),
      position_{static_cast<double>(place.raw_x), static_cast<double>(place.raw_y),
                static_cast<double>(place.raw_z)} {}

Position AnchorSim::position() const {
    thread_safety::mutex_lock lock(position_mutex_);
    return position_;
}

AnchorSim& AnchorSim::normalize(double min_x, double max_x, double min_y, double max_y,
                                double min_z, double max_z) {
    const Position scaled{anchorsim::normalize(place.raw_x, min_x, max_x),
                          anchorsim::normalize(place.raw_y, min_y, max_y),
                          anchorsim::normalize(place.raw_z, min_z, max_z)};
    thread_safety::mutex_lock lock(position_mutex_);
    position_ = scaled;
    return *this;
}

std::string AnchorSim::createUUDF(std::string_view instance_id, double az_deg, double alt_deg,
                                  double act_x, double act_y) const {
    return df_report::create_uudf(instance_id, az_deg, alt_deg, anchor_id(), user_defined_str,
                                  act_x, act_y, now_());
}

std::string AnchorSim::calculateUUDF(std::string_view tag_id, double tag_x, double tag_y,
                                     double tag_z, bool log, const AngleDraw& errors) const {
    const ReportGeometry g =
        true_pose ? pose_report_geometry(*true_pose, normal_az(), {tag_x, tag_y, tag_z}, errors)
                  : report_geometry(position(), normal_az(), {tag_x, tag_y, tag_z}, errors);
    std::string line =
        log ? createUUDF(tag_id, g.norm, g.alt, tag_x, tag_y) : createUUDF(tag_id, g.norm, g.alt);
    if (log && anchorlog_) {
        const int norm2 = g.norm >= 180 ? g.norm - 360 : g.norm;
        anchorlog_->info(
            "\"{}\",{},\"{}\",{:.2f},{:.2f},{:.2f},{:.2f},{:.2f},{:.2f},{:.2f},{},{},{},{},\"{}\"",
            com, normal_az(), tag_id, tag_x, tag_y, tag_z, g.dx, g.dy, g.dz, g.a_rad, g.a_deg,
            g.adj, g.norm, norm2, df_report::trimmed(line));
    }
    return line;
}

}  // namespace anchorsim
