// The result list and the debug record (which every record the pass solved holds too) are
// written from their own texts rather than copied into one JSON value.
#include "app/pipeline/dump_log_subscriber.hpp"

#include <nlohmann/json.hpp>

#include "app/dump_log.hpp"
#include "app/mode_flags.hpp"

namespace app {
namespace {

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json angle_value(const df_report::report& report) {
    if (report.angle1_is_limit) return static_cast<std::int64_t>(report.angle1);
    return report.angle1;
}

void write_entry(const dump_log& log, const mode_flags& flags, const result_update& update) {
    if (!flags.df_logger_on || update.report == nullptr || !update.list) return;
    log.append(flags, dump_log_entry(update));
    log.append(flags, ",");
}

}  // namespace

std::string dump_log_entry(const result_update& update) {
    const report_debug& debug = *update.report;
    const df_report::report& report = debug.last_urc_dict;
    const nlohmann::ordered_json head = {
        {"anchorMac", debug.last_anchor},
        {"beaconId", report.instance_id},
        {"rawAngleH", angle_value(report)},
        {"rawAngleV", report.angle2},
        {"inputPosAngleAfterBuffersH", update.mean_h},
        {"inputPosAngleAfterBuffersV", update.mean_v},
        {"rawButton", report.button},
    };
    std::string text = dump(head);
    text.pop_back();  // the closing brace
    text += ",\"resultPos\":";
    text += to_json_text(*update.list, true);
    text += ",\"debug_update_angles_thread\":";
    text += dump(debug.to_json());
    text += '}';
    return text;
}

void subscribe_dump_log(result_subscribers& subscribers, const dump_log& log,
                        const mode_flags& flags) {
    subscribers.add(
        [&log, &flags](const result_update& update) { write_entry(log, flags, update); });
}

}  // namespace app
