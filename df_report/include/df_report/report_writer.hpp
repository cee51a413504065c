#pragma once
// create_uudf writes the report line a simulated anchor sends: the same format parse_df_urc reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace df_report {

// "+UUDF:" and twelve fields, ended by CR LF:
//   instance_id, -42, az, alt, -17, 37, anchor_id, user_defined_str, now_ms, ms_text(now_ms),
//   act_x, act_y
// az is the whole part of az_deg folded into (-180, 180], alt the whole part of alt_deg folded
// into (-90, 90]; act_x and act_y have two decimals and are -1.00 when not given. The texts are
// written as they are, so they must not contain commas or line ends. Throws std::invalid_argument
// for an angle that is not finite.
std::string create_uudf(std::string_view instance_id, double az_deg, double alt_deg,
                        std::string_view anchor_id, std::string_view user_defined_str,
                        std::optional<double> act_x, std::optional<double> act_y,
                        std::int64_t now_ms);

}  // namespace df_report
