#include "app/cluster/cluster_settings.hpp"

#include <cstdint>
#include <tuple>

#include "app/cluster/cluster_role.hpp"
#include "app/history/history_backend.hpp"
#include "app/history/history_settings.hpp"
#include "app/logging.hpp"

namespace app {

nlohmann::ordered_json default_cluster_settings() {
    return {{"enabled", false},
            {"name", ""},
            {"lock_url", ""},
            {"partitions", 1},
            {"max_partitions", 0}};
}

cluster_settings cluster_settings_from(const nlohmann::ordered_json& config) {
    cluster_settings settings;
    const auto section = config.find("cluster");
    if (section != config.end()) {
        const auto log = console_logger("cluster");
        if (!section->is_object()) {
            log->error("The setting \"cluster\" is not an object; using the defaults");
        } else {
            if (const auto enabled = section->find("enabled"); enabled != section->end()) {
                if (enabled->is_boolean()) {
                    settings.enabled = enabled->get<bool>();
                } else {
                    log->error("\"cluster\".\"enabled\" is not true or false; using false");
                }
            }
            for (const auto& [key, value] :
                 {std::pair{"name", &settings.name}, std::pair{"lock_url", &settings.lock_url}}) {
                const auto found = section->find(key);
                if (found == section->end()) continue;
                if (found->is_string()) {
                    *value = found->get<std::string>();
                } else {
                    log->error("\"cluster\".\"{}\" is not a text; using the default", key);
                }
            }
            const std::tuple<const char*, int*, int, int> numbers[] = {
                {"partitions", &settings.partitions, 1, kMaxPartitions},
                {"max_partitions", &settings.max_partitions, 0, kMaxPartitions},
            };
            for (const auto& [key, value, lowest, highest] : numbers) {
                const auto found = section->find(key);
                if (found == section->end()) continue;
                if (found->is_number_integer() && found->get<std::int64_t>() >= lowest &&
                    found->get<std::int64_t>() <= highest) {
                    *value = found->get<int>();
                } else {
                    log->error("\"cluster\".\"{}\" is not a whole number from {} to {}; using {}",
                               key, lowest, highest, *value);
                }
            }
        }
    }
    if (settings.name.empty()) settings.name = host_name();
    if (settings.lock_url.empty()) settings.lock_url = history_backend_from(config).url;
    return settings;
}

}  // namespace app
