#include "app/mode_flags.hpp"

#include <charconv>
#include <stdexcept>
#include <string>

#include <thread_safety/mutex.hpp>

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

thread_safety::mutex bind_address_mutex;
std::string bind_address GUARDED_BY(bind_address_mutex) = "0.0.0.0";

std::string text_or(const nlohmann::ordered_json& config, const char* key, const char* absent) {
    const auto found = config.find(key);
    if (found == config.end()) return absent;
    if (!found->is_string()) {
        throw std::runtime_error(std::string("config.json: \"") + key + "\" is not a text");
    }
    return found->get<std::string>();
}

}  // namespace

std::string udp_bind_address() {
    thread_safety::mutex_lock lock(bind_address_mutex);
    return bind_address;
}

void set_udp_bind_address(std::string address) {
    thread_safety::mutex_lock lock(bind_address_mutex);
    bind_address = std::move(address);
}

void copy_mode_flags(const nlohmann::ordered_json& config) {
    use_pelcor = flag(config, "use_pelcor");
    use_orvane = flag(config, "use_orvane");
    use_websocket_orvane = flag(config, "use_websocket");
    use_udp = flag(config, "use_udp");
    udp_port = port(config, "udp_port");
    set_udp_bind_address(text_or(config, "udp_bind_address", "0.0.0.0"));
    use_serial = flag(config, "use_serial");
    df_logger_on = flag(config, "logging");
    orvane_send_interval_ms = use_websocket_orvane ? 0 : ORVANE_SEND_INTERVAL.count();
}

}  // namespace app
