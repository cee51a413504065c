#include "app/mode_flags.hpp"

#include <charconv>
#include <stdexcept>
#include <string>

namespace app {
namespace {

const nlohmann::ordered_json& value_of(const nlohmann::ordered_json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end()) {
        throw std::runtime_error(std::string("config.json lacks the key \"") + key + "\"");
    }
    return *found;
}

bool flag(const nlohmann::ordered_json& config, const char* key) {
    const auto& value = value_of(config, key);
    if (!value.is_boolean()) {
        throw std::runtime_error(std::string("config.json: \"") + key + "\" is not true or false");
    }
    return value.get<bool>();
}

int port(const nlohmann::ordered_json& config, const char* key) {
    const auto& value = value_of(config, key);
    if (value.is_number_integer()) return value.get<int>();
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        int number = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error == std::errc() && end == text.data() + text.size() && !text.empty() &&
            text.front() != '-') {
            return number;
        }
    }
    throw std::runtime_error(std::string("config.json: \"") + key + "\" is not a port number");
}

}  // namespace

void copy_mode_flags(const nlohmann::ordered_json& config) {
    use_pelcor = flag(config, "use_pelcor");
    use_orvane = flag(config, "use_orvane");
    use_websocket_orvane = flag(config, "use_websocket");
    use_udp = flag(config, "use_udp");
    udp_port = port(config, "udp_port");
    use_serial = flag(config, "use_serial");
    df_logger_on = flag(config, "logging");
    orvane_send_interval_ms = use_websocket_orvane ? 0 : ORVANE_SEND_INTERVAL.count();
}

}  // namespace app
