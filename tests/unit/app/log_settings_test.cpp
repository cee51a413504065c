// "engine_log", "log_max_mib" and "log_keep_files" read from "config.json": defaults, accepted
// values and the errors for bad ones.
#include "app/log_settings.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/configfile.hpp"

namespace {

using nlohmann::ordered_json;

TEST(LogSettings, DefaultsAndAFileWithoutTheKeysGiveTheSameSettings) {
    const auto from_defaults = app::read_log_settings(app::get_default_config());
    EXPECT_TRUE(from_defaults.engine_log);
    EXPECT_EQ(from_defaults.max_bytes, 64u << 20);
    EXPECT_EQ(from_defaults.keep_files, 3u);

    const auto from_nothing = app::read_log_settings(ordered_json::object());
    EXPECT_EQ(from_nothing.engine_log, from_defaults.engine_log);
    EXPECT_EQ(from_nothing.max_bytes, from_defaults.max_bytes);
    EXPECT_EQ(from_nothing.keep_files, from_defaults.keep_files);
}

struct SettingCase {
    const char* key;
    ordered_json value;
    std::optional<std::uint64_t> accepted;  // max_bytes, keep_files or engine_log as 0/1
};

TEST(LogSettings, AcceptsWholeNumbersInRangeAndRefusesEverythingElseByName) {
    const std::vector<SettingCase> cases = {
        {"log_max_mib", 1, 1u << 20},
        {"log_max_mib", 64.0, 64u << 20},
        {"log_max_mib", 1048576, 1ull << 40},
        {"log_max_mib", 0, std::nullopt},
        {"log_max_mib", -5, std::nullopt},
        {"log_max_mib", 1.5, std::nullopt},
        {"log_max_mib", 1048577, std::nullopt},
        {"log_max_mib", "64", std::nullopt},
        {"log_max_mib", nullptr, std::nullopt},
        {"log_keep_files", 0, 0},
        {"log_keep_files", 1000, 1000},
        {"log_keep_files", 1001, std::nullopt},
        {"log_keep_files", -1, std::nullopt},
        {"log_keep_files", true, std::nullopt},
        {"engine_log", false, 0},
        {"engine_log", true, 1},
        {"engine_log", 0, std::nullopt},
        {"engine_log", "false", std::nullopt},
    };
    for (const auto& c : cases) {
        ordered_json config = app::get_default_config();
        config[c.key] = c.value;
        const std::string label = std::string(c.key) + " = " + c.value.dump();
        if (!c.accepted) {
            try {
                app::read_log_settings(config);
                ADD_FAILURE() << label << " was accepted";
            } catch (const std::runtime_error& error) {
                EXPECT_THAT(error.what(), testing::HasSubstr(std::string("\"") + c.key + "\""))
                    << label;
            }
            continue;
        }
        const auto settings = app::read_log_settings(config);
        const std::string key = c.key;
        const std::uint64_t got = key == "log_max_mib"      ? settings.max_bytes
                                  : key == "log_keep_files" ? settings.keep_files
                                                            : settings.engine_log;
        EXPECT_EQ(got, *c.accepted) << label;
    }
}

}  // namespace
