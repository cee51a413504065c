// Position reports: conversion to latitude and longitude, the report queue, the throttle, the
// sender threads and the device registration.
#include <chrono>

#include "app/orvane/cloud_client.hpp"
#include "cloud_messages.hpp"

namespace app::orvane {
namespace {

// How long a sender waits for a report before it looks at the stop flag again.
constexpr std::chrono::milliseconds kSenderWait{500};

// A form field's value: texts as they are, numbers in their shortest form that reads back.
std::string form_value(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

}  // namespace

cloud_client::~cloud_client() {
    stop_senders();
}

geo_position cloud_client::send_position(const std::string& device, double x, double y, double,
                                         const nlohmann::ordered_json& floor_index) {
    std::shared_ptr<const run_state> current;
    {
        thread_safety::mutex_lock lock(mutex_);
        current = run_;
    }
    if (!current) throw std::runtime_error("No cloud run: the position cannot be reported");
    pos_eng_started = true;
    const auto position = current->creator->to_geo(x, y);
    position_report report;
    // Without a base URL the sender's post fails with the message that names it.
    if (!settings_.kivotra_service_url.empty()) {
        report.url = settings_.kivotra_service_url + "/service/" +
                     path_segment(current->service_token) + "/device/" + path_segment(device);
    }
    report.body = {{"device", device},
                   {"latitude", position.latitude},
                   {"longitude", position.longitude},
                   {"floorIndex", floor_index},
                   {"buildingId", current->building_id}};
    if (!publish_gate_ || publish_gate_()) tasks_.put(std::move(report));
    {
        thread_safety::mutex_lock lock(sent_mutex_);
        last_sent_[device] = position;
    }
    return position;
}

std::optional<geo_position> cloud_client::report_position(const std::string& device, double x,
                                                          double y, double z,
                                                          const nlohmann::ordered_json& floor_index,
                                                          std::int64_t now_ms) {
    if (!throttle_.due(device, now_ms)) return std::nullopt;
    return send_position(device, x, y, z, floor_index);
}

geo_position cloud_client::last_sent_position(const std::string& device) const {
    thread_safety::mutex_lock lock(sent_mutex_);
    const auto found = last_sent_.find(device);
    return found != last_sent_.end() ? found->second : geo_position{};
}

bool cloud_client::register_device(const std::string& device, const geo_position& position) {
    const auto current = customer();
    if (!current) return false;
    std::string token;
    {
        thread_safety::mutex_lock lock(mutex_);
        token = current->bearer_token;
    }
    const nlohmann::ordered_json body = {
        {"name", "Tag"},
        {"hardware", device},
        {"typeId", "3491"},
        {"status", "active"},
        {"json", {{"latitude", position.latitude}, {"longitude", position.longitude}}}};
    try {
        return call("POST", "/device/", token, body.dump()).ok();
    } catch (const cloud_unreachable& error) {
        orvane_log()->warn("Device registration failed: {}", error.what());
        return false;
    }
}

void cloud_client::start_senders(int count) {
    if (!senders_.empty()) return;
    for (int i = 0; i < count; ++i) senders_.emplace_back([this] { sender_loop(); });
}

void cloud_client::stop_senders() {
    stopping_ = true;
    tasks_.close();
    for (auto& sender : senders_) {
        if (sender.joinable()) sender.join();
    }
}

void cloud_client::sender_loop() {
    while (!stopping_) {
        auto report = tasks_.pop_for(kSenderWait);
        if (!report) continue;
        cloud_request request;
        request.method = "POST";
        request.url = report->url;
        request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& [key, value] : report->body.items()) {
            fields.emplace_back(key, form_value(value));
        }
        request.body = form_encode(fields);
        figures_.cloud_posts.add();
        try {
            // The capture service's answer is not examined.
            cloud_call(request, settings_.call_timeout, &stopping_);
        } catch (const cloud_unreachable& error) {
            figures_.cloud_failures.add();
            // A report that cannot be posted is lost; the next one follows soon.
            if (!stopping_) orvane_log()->debug("Position post dropped: {}", error.what());
        }
    }
}

}  // namespace app::orvane
