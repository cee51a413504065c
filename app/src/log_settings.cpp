#include "app/log_settings.hpp"

#include <stdexcept>
#include <string>

namespace app {
namespace {

// A JSON integer (or a float holding a whole number, as 64.0) within [low, high].
std::uint64_t whole_number(const nlohmann::ordered_json& config, const char* key,
                           std::uint64_t fallback, std::uint64_t low, std::uint64_t high) {
    const auto found = config.find(key);
    if (found == config.end()) return fallback;
    const auto refuse = [&] {
        return std::runtime_error("config.json: \"" + std::string(key) +
                                  "\" must be a whole number from " + std::to_string(low) + " to " +
                                  std::to_string(high) + ", not " + found->dump());
    };
    if (found->is_number_integer()) {
        if (!found->is_number_unsigned() && found->get<std::int64_t>() < 0) {
            throw refuse();
        }
        const auto value = found->get<std::uint64_t>();
        if (value < low || value > high) throw refuse();
        return value;
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (!(value >= static_cast<double>(low) && value <= static_cast<double>(high)) ||
            value != static_cast<double>(static_cast<std::uint64_t>(value))) {
            throw refuse();
        }
        return static_cast<std::uint64_t>(value);
    }
    throw refuse();
}

}  // namespace

log_settings read_log_settings(const nlohmann::ordered_json& config) {
    log_settings settings;
    if (const auto found = config.find("engine_log"); found != config.end()) {
        if (!found->is_boolean()) {
            throw std::runtime_error("config.json: \"engine_log\" must be true or false, not " +
                                     found->dump());
        }
        settings.engine_log = found->get<bool>();
    }
    settings.max_bytes = whole_number(config, "log_max_mib", 64, 1, kLogMaxMibLimit) << 20;
    settings.keep_files =
        static_cast<unsigned>(whole_number(config, "log_keep_files", 3, 0, kLogKeepFilesLimit));
    return settings;
}

}  // namespace app
