#include "app/mqtt/mqtt_topics.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "app/omlox/omlox_objects.hpp"
#include "utf8.hpp"

namespace app {
namespace {

std::string under_site(std::string_view site, std::string_view rest) {
    return fmt::format("aoa/{}/{}", site, rest);
}

}  // namespace

std::string topic_anchor_id(std::string_view mac) {
    std::string id(mac);
    id.erase(std::remove(id.begin(), id.end(), ':'), id.end());
    return id;
}

bool topic_level_allowed(std::string_view text) {
    if (text.empty() || text.size() > kMaxTopicLevel || !is_valid_utf8(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '+' || c == '#') return false;
        // U+0080 to U+009F, the second block of control characters.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            return false;
        }
    }
    return true;
}

std::string positions_topic(std::string_view site, std::string_view tag) {
    return under_site(site, fmt::format("positions/{}", tag));
}

std::string omlox_topic(std::string_view site, std::string_view tag) {
    return under_site(site, fmt::format("omlox/{}", tag));
}

std::string angles_topic(std::string_view site, std::string_view anchor_mac, std::string_view tag) {
    return under_site(site, fmt::format("angles/{}/{}", topic_anchor_id(anchor_mac), tag));
}

std::string anchor_status_topic(std::string_view site, std::string_view anchor_mac) {
    return under_site(site, fmt::format("anchors/{}/status", topic_anchor_id(anchor_mac)));
}

std::string server_status_topic(std::string_view site, std::string_view server_name) {
    return under_site(site, fmt::format("server/{}/status", server_name));
}

std::string reports_filter(std::string_view site) {
    return under_site(site, "reports/+");
}

nlohmann::ordered_json position_payload(const lean_position& p) {
    return {{"tag", p.tag},         {"x", p.x},        {"y", p.y}, {"z", p.z}, {"time", p.time},
            {"anchors", p.anchors}, {"floor", p.floor}};
}

nlohmann::ordered_json omlox_payload(const lean_position& p, std::int64_t sent_ms) {
    omlox::location_extras extras;
    extras.sent_ms = sent_ms;
    return omlox::location_json(p, extras);
}

nlohmann::ordered_json angle_payload(std::string_view tag, std::string_view anchor_mac,
                                     double azimuth, double elevation, std::int64_t time_ms) {
    return {{"tag", std::string(tag)},
            {"anchor", topic_anchor_id(anchor_mac)},
            {"azimuth", azimuth},
            {"elevation", elevation},
            {"time", time_ms}};
}

nlohmann::ordered_json server_status_payload(bool online, std::string_view server_name,
                                             std::string_view version, std::int64_t start_time_ms) {
    return {{"status", online ? "online" : "offline"},
            {"server", std::string(server_name)},
            {"version", std::string(version)},
            {"start_time", iso_utc(start_time_ms)},
            {"start_time_ms", start_time_ms}};
}

}  // namespace app
