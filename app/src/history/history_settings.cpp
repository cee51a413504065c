#include "app/history/history_settings.hpp"
#include "app/logging.hpp"

namespace app {

history_settings history_settings_from(const nlohmann::ordered_json& config) {
    history_settings settings;
    const auto section = config.find("history");
    if (section == config.end()) return settings;
    const auto log = console_logger("history");
    if (!section->is_object()) {
        log->error("The setting \"history\" is not an object; using the defaults");
        return settings;
    }
    if (const auto enabled = section->find("enabled"); enabled != section->end()) {
        if (enabled->is_boolean()) {
            settings.enabled = enabled->get<bool>();
        } else {
            log->error("\"history\".\"enabled\" is not true or false; using {}", settings.enabled);
        }
    }
    const auto whole = [&](const char* key, std::int64_t least, std::int64_t& value) {
        const auto found = section->find(key);
        if (found == section->end()) return;
        if (found->is_number_integer() && found->get<std::int64_t>() >= least) {
            value = found->get<std::int64_t>();
        } else {
            log->error("\"history\".\"{}\" is not a whole number of at least {}; using {}", key,
                       least, value);
        }
    };
    whole("history_interval_ms", 1, settings.interval_ms);
    whole("history_days", 1, settings.days);
    return settings;
}

}  // namespace app

namespace app {

history_backend_settings history_backend_from(const nlohmann::ordered_json& config) {
    history_backend_settings settings;
    const auto section = config.find("history");
    if (section == config.end() || !section->is_object()) return settings;
    const auto log = console_logger("history");
    if (const auto backend = section->find("backend"); backend != section->end()) {
        if (backend->is_string() && (*backend == "sqlite" || *backend == "postgresql")) {
            settings.backend = backend->get<std::string>();
        } else {
            log->error("\"history\".\"backend\" is not \"sqlite\" or \"postgresql\"; using {}",
                       settings.backend);
        }
    }
    if (const auto url = section->find("url"); url != section->end()) {
        if (url->is_string()) {
            settings.url = url->get<std::string>();
        } else {
            log->error("\"history\".\"url\" is not a text; using {}", settings.url);
        }
    }
    return settings;
}

}  // namespace app
