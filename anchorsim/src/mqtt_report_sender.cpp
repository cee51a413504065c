#include <anchorsim/mqtt_report_sender.hpp>

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include <mqtt_link/broker_url.hpp>
#include <mqtt_link/client.hpp>

namespace anchorsim {

std::string report_anchor_id(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return "";
    std::string_view rest = line.substr(colon + 1);
    for (int field = 0; field < 6; ++field) {
        const auto comma = rest.find(',');
        if (comma == std::string_view::npos) return "";
        rest.remove_prefix(comma + 1);
    }
    std::string id(rest.substr(0, rest.find(',')));
    id.erase(std::remove(id.begin(), id.end(), '"'), id.end());
    return id;
}

MqttReportSender::MqttReportSender(const std::string& url, const std::string& site) : site_(site) {
    std::string error;
    if (!mqtt_link::parse_broker_url(url, &error)) throw std::runtime_error(error);
    if (site.empty() || site.find_first_of("/+#") != std::string::npos) {
        throw std::runtime_error("--site must be a non-empty text without '/', '+' or '#'");
    }
    mqtt_link::client_options options;
    options.url = url;
    options.login = mqtt_link::credentials_from_environment();
    client_ = std::make_unique<mqtt_link::client>(
        options, mqtt_link::client::message_handler{},
        [](mqtt_link::connection_state state, const std::string& description) {
            std::cerr << "mqtt: " << mqtt_link::state_name(state) << ": " << description
                      << std::endl;
        });
}

MqttReportSender::~MqttReportSender() = default;

void MqttReportSender::send(std::string_view line) {
    std::string payload(line);
    while (!payload.empty() && (payload.back() == '\n' || payload.back() == '\r')) {
        payload.pop_back();
    }
    const std::string anchor = report_anchor_id(payload);
    if (anchor.empty()) throw std::runtime_error("report line without an anchor id");
    client_->publish({"aoa/" + site_ + "/reports/" + anchor, std::move(payload), 0, false, true});
}

}  // namespace anchorsim
