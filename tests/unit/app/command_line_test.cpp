#include "app/command_line.hpp"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct command_line_case {
    const char* name;
    std::vector<const char*> arguments;  // after the program name
    const char* variable;                // AOA_DATA_DIR, null when unset
    bool runs;
    int exit_status;
    std::optional<std::string> data_dir;
    const char* output;  // a text that standard output or error holds
};

const command_line_case kCases[] = {
    {"no_options_run_in_the_current_folder", {}, nullptr, true, 0, std::nullopt, ""},
    {"empty_variable_counts_as_unset", {}, "", true, 0, std::nullopt, ""},
    {"variable_names_the_data_folder", {}, "/var/lib/x", true, 0, "/var/lib/x", ""},
    {"option_names_the_data_folder", {"--data-dir", "/srv/a"}, nullptr, true, 0, "/srv/a", ""},
    {"option_with_equals", {"--data-dir=rel/b"}, nullptr, true, 0, "rel/b", ""},
    {"option_wins_over_variable", {"--data-dir", "/srv/a"}, "/var/lib/x", true, 0, "/srv/a", ""},
    {"help", {"--help"}, nullptr, false, 0, std::nullopt, "--data-dir"},
    {"version", {"--version"}, nullptr, false, 0, std::nullopt, "server " AOA_VERSION_TEXT},
    {"unknown_option", {"--port", "1"}, nullptr, false, 2, std::nullopt, "server: error:"},
    {"missing_folder", {"--data-dir"}, nullptr, false, 2, std::nullopt, "server: error:"},
    {"stray_argument", {"extra"}, nullptr, false, 2, std::nullopt, "server: error:"},
};

class CommandLineTest : public testing::TestWithParam<command_line_case> {};

TEST_P(CommandLineTest, Parses) {
    const auto& c = GetParam();
    std::vector<const char*> argv{"server"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    std::ostringstream out;
    std::ostringstream err;
    const auto parsed = app::parse_server_command_line(static_cast<int>(argv.size()), argv.data(),
                                                       c.variable, out, err);
    ASSERT_EQ(parsed.settings.has_value(), c.runs);
    EXPECT_EQ(parsed.exit_status, c.exit_status);
    if (c.runs) {
        EXPECT_EQ(parsed.settings->data_dir.has_value(), c.data_dir.has_value());
        if (c.data_dir) {
            EXPECT_EQ(parsed.settings->data_dir->string(), *c.data_dir);
        }
        EXPECT_EQ(out.str() + err.str(), "");
    } else {
        EXPECT_NE((c.exit_status == 0 ? out : err).str().find(c.output), std::string::npos)
            << out.str() << err.str();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTest, VersionIsTheBuildsVersion) {
    EXPECT_STREQ(app::server_version(), AOA_VERSION_TEXT);
}

}  // namespace
