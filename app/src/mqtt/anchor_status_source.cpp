#include "app/mqtt/anchor_status_source.hpp"

#include <df_report/millis.hpp>

#include "app/health/health_status.hpp"
#include "app/mqtt/mqtt_topics.hpp"
#include "app/pipeline/pipeline.hpp"

namespace app {

anchor_status_records current_anchor_statuses(const pipeline& state) {
    anchor_status_records records;
    const bool broker_link = state.broker_reports.is_link_on();
    const auto snapshot = state.anchors.snapshot();
    const std::int64_t now = df_report::now_ms();
    for (const auto& anchor : *snapshot) {
        nlohmann::ordered_json record = {{"anchor", topic_anchor_id(anchor->mac)}};
        const nlohmann::ordered_json status =
            anchor_status(*anchor, broker_link, state.health.settings, now);
        for (auto field = status.begin(); field != status.end(); ++field) {
            record[field.key()] = *field;
        }
        records.emplace_back(anchor->mac, std::move(record));
    }
    return records;
}

}  // namespace app
