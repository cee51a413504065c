#pragma once
// The "mqtt" settings of "config.json": whether and where positions go to a broker, under which
// site, and which of the optional topics are on. Credentials are not among them (environment).

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {

inline constexpr std::size_t kMaxBackupBrokers = 8;

struct mqtt_settings {
    bool enabled = false;
    std::string url = "mqtt://127.0.0.1:1883";
    // Brokers tried in turn after `url` when one cannot be reached (at most kMaxBackupBrokers).
    std::vector<std::string> backup_urls;
    std::string site = "site";
    std::string client_id;  // empty: made up per connection; when set, also the server's name
    int qos_positions = 0;
    bool publish_angles = false;
    bool subscribe_reports = false;
    std::string tls_ca_file;
    std::string tls_cert_file;
    std::string tls_key_file;
    std::string protocol = "3.1.1";  // or "5"
};

// The settings as stored, keys in this order.
nlohmann::ordered_json to_json(const mqtt_settings& settings);

// `current` with the keys of `changes` applied. Throws std::invalid_argument naming the key and
// what it must be for an unknown key or a value of the wrong kind (a site or client id that cannot
// be a topic level, see topic_level_allowed; a QoS other than 0, 1 or 2, a protocol other than
// "3.1.1" or "5").
mqtt_settings merge_mqtt_settings(const mqtt_settings& current, const nlohmann::json& changes);

// The settings of the configuration object's "mqtt" record; a stored value that does not fit
// keeps its default (and is named in `problem` when given).
// The name in this server's status topic: the client id when set, else the machine's host name
// (else "server").
std::string server_name(const mqtt_settings& settings);

mqtt_settings mqtt_settings_from_config(const nlohmann::ordered_json& config,
                                        std::string* problem = nullptr);

}  // namespace app
