#pragma once
// One +UUDF report as the reading loop computes with it: plain values, with the record form that
// the dump log and the browser's debug records show made only where one is written.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace df_report {

struct report {
    std::string instance_id;
    std::int64_t rssi = 0;
    // The raw azimuth corrected by make_phi; after clamping, the limit it was clamped to.
    double angle1 = 0;
    // True once angle1 is a limit: the record then writes it as a whole number ("60"), as parsed
    // otherwise ("35.0").
    bool angle1_is_limit = false;
    std::int64_t angle2 = 0;
    std::int64_t rssi2 = 0;
    std::int64_t channel = 0;
    std::string anchor_id;  // MAC text form
    std::string user_defined_str;
    std::int64_t button = 0;
    std::int64_t timestamp_sent_utc_ms = -1;  // -1 when the line carries none
    std::string timestamp_sent_utc_str;       // as sent
    std::int64_t timestamp_rcv_utc_ms = 0;
    double act_x = -1.0;  // -1 when the line carries none
    double act_y = -1.0;

    // {instanceId, rssi, angle1, angle2, rssi2, channel, anchor_id, user_defined_str, button,
    //  debug_parse_df_urc {timestamp_sent_utc_ms, timestamp_sent_utc_str, timestamp_rcv_utc_ms,
    //                      timestamp_rcv_utc_str, act_x, act_y}}
    nlohmann::ordered_json to_json() const;
};

}  // namespace df_report
