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

std::string text_or(const nlohmann::ordered_json& config, const char* key, const char* absent) {
    const auto found = config.find(key);
    if (found == config.end()) return absent;
    if (!found->is_string()) {
        throw std::runtime_error(std::string("config.json: \"") + key + "\" is not a text");
    }
    return found->get<std::string>();
}

}  // namespace

std::string mode_flags::udp_bind_address() const {
    thread_safety::mutex_lock lock(bind_address_mutex_);
    return bind_address_;
}

void mode_flags::set_udp_bind_address(std::string address) {
    thread_safety::mutex_lock lock(bind_address_mutex_);
    bind_address_ = std::move(address);
}

void copy_mode_flags(mode_flags& flags, const nlohmann::ordered_json& config) {
    flags.use_pelcor = flag(config, "use_pelcor");
    flags.use_orvane = flag(config, "use_orvane");
    flags.use_websocket_orvane = flag(config, "use_websocket");
    flags.use_udp = flag(config, "use_udp");
    flags.udp_port = port(config, "udp_port");
    flags.set_udp_bind_address(text_or(config, "udp_bind_address", "0.0.0.0"));
    flags.use_serial = flag(config, "use_serial");
    flags.df_logger_on = flag(config, "logging");
    flags.orvane_send_interval_ms = flags.use_websocket_orvane ? 0 : ORVANE_SEND_INTERVAL.count();
}

}  // namespace app
