#include "app/mqtt/anchor_status_source.hpp"

#include <df_report/millis.hpp>

#include "app/anchors/anchor_list.hpp"
#include "app/health/health_status.hpp"
#include "app/mqtt/mqtt_topics.hpp"

namespace app {

anchor_status_records current_anchor_statuses(const anchor_list& anchors, bool broker_link) {
    anchor_status_records records;
    const auto snapshot = anchors.snapshot();
    const std::int64_t now = df_report::now_ms();
    for (const auto& anchor : *snapshot) {
        nlohmann::ordered_json record = {{"anchor", topic_anchor_id(anchor->mac)}};
        const nlohmann::ordered_json status = anchor_status(*anchor, broker_link, now);
        for (auto field = status.begin(); field != status.end(); ++field) {
            record[field.key()] = *field;
        }
        records.emplace_back(anchor->mac, std::move(record));
    }
    return records;
}

}  // namespace app
