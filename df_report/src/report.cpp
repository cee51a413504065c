#include <df_report/report.hpp>

#include <df_report/millis.hpp>

namespace df_report {

nlohmann::ordered_json report::to_json() const {
    nlohmann::ordered_json debug = nlohmann::ordered_json::object();
    debug.get_ref<nlohmann::ordered_json::object_t&>().reserve(6);
    debug["timestamp_sent_utc_ms"] = timestamp_sent_utc_ms;
    debug["timestamp_sent_utc_str"] = timestamp_sent_utc_str;
    debug["timestamp_rcv_utc_ms"] = timestamp_rcv_utc_ms;
    debug["timestamp_rcv_utc_str"] = ms_text(timestamp_rcv_utc_ms);
    debug["act_x"] = act_x;
    debug["act_y"] = act_y;

    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record.get_ref<nlohmann::ordered_json::object_t&>().reserve(10);
    record["instanceId"] = instance_id;
    record["rssi"] = rssi;
    if (angle1_is_limit) {
        record["angle1"] = static_cast<std::int64_t>(angle1);
    } else {
        record["angle1"] = angle1;
    }
    record["angle2"] = angle2;
    record["rssi2"] = rssi2;
    record["channel"] = channel;
    record["anchor_id"] = anchor_id;
    record["user_defined_str"] = user_defined_str;
    record["button"] = button;
    record["debug_parse_df_urc"] = std::move(debug);
    return record;
}

}  // namespace df_report
