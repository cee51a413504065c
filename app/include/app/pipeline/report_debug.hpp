#pragma once
// The debug record of one report: made once per report that completes a median, shared by the
// median and by every result record of the pass it starts, and written only where a record is
// (dump log, "/ws/angles", failure log).

#include <cstdint>
#include <string>

#include <df_report/report.hpp>
#include <nlohmann/json.hpp>

namespace app {

struct report_debug {
    std::int64_t beacon_last_updated_ms = 0;  // millisecond time the report was buffered
    std::string last_anchor;                  // MAC text of the reporting anchor
    std::string last_uudf;                    // the line as received
    df_report::report last_urc_dict;          // the report, its angles clamped

    // {beacon_last_updated_ms, beacon_last_updated_str, last_anchor, last_uudf, last_urc_dict}
    nlohmann::ordered_json to_json() const;
};

}  // namespace app
