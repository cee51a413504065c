#include "app/mqtt/mqtt_settings.hpp"

#include <unistd.h>

#include <array>
#include <stdexcept>

#include "app/mqtt/mqtt_topics.hpp"

namespace app {
namespace {

void require(bool condition, const std::string& key, const char* what) {
    if (!condition) throw std::invalid_argument("\"" + key + "\" must be " + what);
}

constexpr const char* kTopicLevelRule =
    "1 to 64 bytes of UTF-8 without '/', '+', '#' or control characters";

}  // namespace

nlohmann::ordered_json to_json(const mqtt_settings& s) {
    return {{"enabled", s.enabled},
            {"url", s.url},
            {"backup_urls", s.backup_urls},
            {"site", s.site},
            {"client_id", s.client_id},
            {"qos_positions", s.qos_positions},
            {"publish_angles", s.publish_angles},
            {"subscribe_reports", s.subscribe_reports},
            {"tls_ca_file", s.tls_ca_file},
            {"tls_cert_file", s.tls_cert_file},
            {"tls_key_file", s.tls_key_file},
            {"protocol", s.protocol}};
}

mqtt_settings merge_mqtt_settings(const mqtt_settings& current, const nlohmann::json& changes) {
    if (!changes.is_object()) throw std::invalid_argument("the MQTT settings must be an object");
    mqtt_settings s = current;
    for (const auto& item : changes.items()) {
        // Named copies, not structured bindings: lambdas below capture them.
        const std::string key = item.key();
        const nlohmann::json& value = item.value();
        const auto text = [&](std::string& field) {
            require(value.is_string(), key, "a text");
            field = value.get<std::string>();
        };
        const auto flag = [&](bool& field) {
            require(value.is_boolean(), key, "true or false");
            field = value.get<bool>();
        };
        if (key == "enabled") {
            flag(s.enabled);
        } else if (key == "url") {
            text(s.url);
        } else if (key == "backup_urls") {
            require(value.is_array() && value.size() <= kMaxBackupBrokers, key,
                    "a list of at most 8 broker URLs");
            std::vector<std::string> urls;
            for (const auto& url : value) {
                require(url.is_string(), key, "a list of broker URLs (texts)");
                urls.push_back(url.get<std::string>());
            }
            s.backup_urls = std::move(urls);
        } else if (key == "site") {
            text(s.site);
            require(topic_level_allowed(s.site), key, kTopicLevelRule);
        } else if (key == "client_id") {
            text(s.client_id);
            require(s.client_id.empty() || topic_level_allowed(s.client_id), key,
                    "empty or 1 to 64 bytes of UTF-8 without '/', '+', '#' or control characters");
        } else if (key == "qos_positions") {
            require(value.is_number_integer() && value.get<int>() >= 0 && value.get<int>() <= 2,
                    key, "0, 1 or 2");
            s.qos_positions = value.get<int>();
        } else if (key == "publish_angles") {
            flag(s.publish_angles);
        } else if (key == "subscribe_reports") {
            flag(s.subscribe_reports);
        } else if (key == "tls_ca_file") {
            text(s.tls_ca_file);
        } else if (key == "tls_cert_file") {
            text(s.tls_cert_file);
        } else if (key == "tls_key_file") {
            text(s.tls_key_file);
        } else if (key == "protocol") {
            text(s.protocol);
            require(s.protocol == "3.1.1" || s.protocol == "5", key, "\"3.1.1\" or \"5\"");
        } else {
            throw std::invalid_argument("unknown MQTT setting \"" + key + "\"");
        }
    }
    return s;
}

std::string server_name(const mqtt_settings& settings) {
    if (!settings.client_id.empty()) return settings.client_id;
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) == 0 && topic_level_allowed(host.data())) {
        return host.data();
    }
    return "server";
}

mqtt_settings mqtt_settings_from_config(const nlohmann::ordered_json& config,
                                        std::string* problem) {
    mqtt_settings settings;
    const auto found = config.find("mqtt");
    if (found == config.end() || !found->is_object()) return settings;
    for (const auto& [key, value] : found->items()) {
        try {
            settings = merge_mqtt_settings(settings, nlohmann::json{{key, value}});
        } catch (const std::invalid_argument& error) {
            if (problem != nullptr)
                *problem += (problem->empty() ? "" : "; ") + std::string(error.what());
        }
    }
    return settings;
}

}  // namespace app
