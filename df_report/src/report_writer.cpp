#include <df_report/report_writer.hpp>

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include <df_report/millis.hpp>

namespace df_report {
namespace {

constexpr int kRssi = -42;
constexpr int kRssi2 = -17;
constexpr int kChannel = 37;
constexpr double kUnknownPosition = -1.0;

// The whole part of degrees taken modulo period into [0, period), then moved into
// (-period / 2, period / 2]. Works on doubles, so no angle can overflow an integer on the way.
int folded(double degrees, double period, const char* what) {
    if (!std::isfinite(degrees)) {
        throw std::invalid_argument(fmt::format("report {} {} is not finite", what, degrees));
    }
    double whole = std::fmod(std::trunc(degrees), period);
    if (whole < 0) whole += period;
    if (whole > period / 2) whole -= period;
    return static_cast<int>(whole);
}

}  // namespace

std::string create_uudf(std::string_view instance_id, double az_deg, double alt_deg,
                        std::string_view anchor_id, std::string_view user_defined_str,
                        std::optional<double> act_x, std::optional<double> act_y,
                        std::int64_t now_ms) {
    const int az = folded(az_deg, 360.0, "azimuth");
    const int alt = folded(alt_deg, 180.0, "elevation");
    return fmt::format("+UUDF:{},{},{},{},{},{},{},{},{},{},{:.2f},{:.2f}\r\n", instance_id, kRssi,
                       az, alt, kRssi2, kChannel, anchor_id, user_defined_str, now_ms,
                       ms_text(now_ms), act_x.value_or(kUnknownPosition),
                       act_y.value_or(kUnknownPosition));
}

}  // namespace df_report
