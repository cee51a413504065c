#include "app/mqtt/anchor_status_source.hpp"

#include <mutex>

#include "app/broker_reports.hpp"
#include "app/mqtt/mqtt_topics.hpp"
#include "app/pipeline_state.hpp"

namespace app {
namespace {

std::mutex source_mutex;
anchor_status_source& installed_source() {
    static anchor_status_source source;
    return source;
}

}  // namespace

void set_anchor_status_source(anchor_status_source source) {
    std::lock_guard lock(source_mutex);
    installed_source() = std::move(source);
}

anchor_status_records current_anchor_statuses() {
    anchor_status_source source;
    {
        std::lock_guard lock(source_mutex);
        source = installed_source();
    }
    return source ? source() : anchor_statuses_from_list();
}

anchor_status_records anchor_statuses_from_list() {
    anchor_status_records records;
    const auto snapshot = anchors.snapshot();
    const bool broker = broker_reports().is_link_on();
    for (const auto& anchor : *snapshot) {
        const std::string port = anchor->com();
        const char* link = !port.empty() ? "serial" : broker ? "mqtt" : "udp";
        records.emplace_back(anchor->mac,
                             nlohmann::ordered_json{{"anchor", topic_anchor_id(anchor->mac)},
                                                    {"mac", anchor->mac},
                                                    {"link", link},
                                                    {"port", port},
                                                    {"configured", anchor->config() != nullptr}});
    }
    return records;
}

}  // namespace app
