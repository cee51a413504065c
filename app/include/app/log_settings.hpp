#pragma once
// The settings of the engine log and the dump log in "config.json": "engine_log" (whether the
// position engine logs its input), "log_max_mib" (size cap of each log file, MiB) and
// "log_keep_files" (full files kept of each log).

#include <cstdint>

#include <nlohmann/json.hpp>

namespace app {

struct log_settings {
    bool engine_log = true;
    std::uint64_t max_bytes = 64ull << 20;
    unsigned keep_files = 3;
};

inline constexpr std::uint64_t kLogMaxMibLimit = 1024 * 1024;  // 1 TiB per file
inline constexpr unsigned kLogKeepFilesLimit = 1000;

// The settings from the configuration object; a missing key takes its default. Throws
// std::runtime_error naming the key when a value is of the wrong type or out of range:
// "log_max_mib" a whole number from 1 to 1048576, "log_keep_files" from 0 to 1000.
log_settings read_log_settings(const nlohmann::ordered_json& config);

}  // namespace app
