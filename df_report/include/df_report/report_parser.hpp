#pragma once
// parse_df_report turns one +UUDF report line into a report; parse_df_urc gives its record form (an
// ordered JSON object whose key order is part of the dump log and of the records sent to the
// browser) for callers that only look at a line.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include <df_report/report.hpp>

namespace df_report {

// Reads one report line (UTF-8 text; the caller decodes received bytes) into a report whose
// record (report::to_json) is
//   instanceId, rssi, angle1, angle2, rssi2, channel, anchor_id, user_defined_str, button,
//   debug_parse_df_urc {timestamp_sent_utc_ms, timestamp_sent_utc_str, timestamp_rcv_utc_ms,
//                       timestamp_rcv_utc_str, act_x, act_y}
// where angle1 is the raw azimuth corrected by make_phi and anchor_id is in MAC text form.
// Yields nothing for a line that is not a report (no colon, no "+UUDF" before the first colon,
// fewer than 7 fields, an anchor id that is not 12 hexadecimal digits once its double quotes are
// gone).
// Throws ReportFormatError when a numeric field of a report does not convert.
std::optional<report> parse_df_report(std::string_view line);

// The same with the receive time given (milliseconds since the Unix epoch) instead of read from
// the wall clock, for callers that stamp lines themselves and for tests.
std::optional<report> parse_df_report(std::string_view line, std::int64_t receive_time_ms);

// Whether `line` has the form of a report up to its anchor id: "+UUDF" before the first colon and
// at least 7 fields. A line of that form that parse_df_report yields nothing for is a report with
// an unusable anchor id, a malformed report rather than a line of another kind (a command answer).
bool has_report_shape(std::string_view line);

// parse_df_report's result in its record form.
std::optional<nlohmann::ordered_json> parse_df_urc(std::string_view line);
std::optional<nlohmann::ordered_json> parse_df_urc(std::string_view line,
                                                   std::int64_t receive_time_ms);

}  // namespace df_report
