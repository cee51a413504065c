#include <anchorsim/command_line.hpp>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    std::optional<anchorsim::Settings> settings;
    int exit_status;
    std::string out;
    std::string err;
};

Outcome parse(std::vector<std::string> values) {
    std::vector<const char*> argv = {"anchorsim"};
    for (const auto& value : values) argv.push_back(value.c_str());
    std::ostringstream out, err;
    auto parsed =
        anchorsim::parse_command_line(static_cast<int>(argv.size()), argv.data(), out, err);
    return {std::move(parsed.settings), parsed.exit_status, out.str(), err.str()};
}

struct CommandLineCase {
    std::vector<std::string> values;
    bool udp;
    int port;
    bool port_message;  // the missing or bad port was reported
    std::optional<std::string> host;
};

TEST(CommandLine, ChoosesModePortAndHost) {
    const CommandLineCase cases[] = {
        {{"UDP"}, true, 54444, true, std::nullopt},
        {{"udp", "5000"}, true, 5000, false, std::nullopt},
        {{"UDP", "5000"}, true, 5000, false, std::nullopt},
        // Only the two exact spellings select UDP.
        {{"Udp", "5000"}, false, 5000, false, std::nullopt},
        {{"serial"}, false, 54444, true, std::nullopt},
        {{"anything", "7"}, false, 7, false, std::nullopt},
        // A bad port is reported and the default kept; the mode stays.
        {{"udp", "abc"}, true, 54444, true, std::nullopt},
        {{"udp", "50x"}, true, 54444, true, std::nullopt},
        {{"udp", "5.5"}, true, 54444, true, std::nullopt},
        {{"udp", ""}, true, 54444, true, std::nullopt},
        {{"udp", "0"}, true, 54444, true, std::nullopt},
        {{"udp", "65536"}, true, 54444, true, std::nullopt},
        {{"udp", "99999999999999999999"}, true, 54444, true, std::nullopt},
        {{"udp", " 6000 "}, true, 6000, false, std::nullopt},
        {{"udp", "+6001"}, true, 6001, false, std::nullopt},
        // The host may stand before or after the positional values; extra values are ignored.
        {{"--host", "127.0.0.1", "udp", "5000"}, true, 5000, false, "127.0.0.1"},
        {{"udp", "5000", "--host", "127.0.0.1"}, true, 5000, false, "127.0.0.1"},
        {{"udp", "--host=127.0.0.1", "5000"}, true, 5000, false, "127.0.0.1"},
        {{"udp", "5000", "extra"}, true, 5000, false, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& value : c.values) shown += "'" + value + "' ";
        SCOPED_TRACE(shown);
        const Outcome outcome = parse(c.values);
        ASSERT_TRUE(outcome.settings);
        EXPECT_EQ(outcome.settings->use_udp, c.udp);
        EXPECT_EQ(outcome.settings->use_serial, !c.udp);
        EXPECT_EQ(outcome.settings->udp_port, c.port);
        EXPECT_EQ(outcome.settings->host, c.host);
        EXPECT_EQ(!outcome.out.empty(), c.port_message) << outcome.out;
        EXPECT_TRUE(outcome.err.empty()) << outcome.err;
    }
}

TEST(CommandLine, WithoutValuesPrintsUsageAndEndsWithStatusTwo) {
    for (const auto& values : std::vector<std::vector<std::string>>{
             {}, {"--host", "127.0.0.1"}, {"udp", "--host"}, {"udp", "--bogus"}}) {
        const Outcome outcome = parse(values);
        EXPECT_FALSE(outcome.settings);
        EXPECT_EQ(outcome.exit_status, 2);
        EXPECT_NE(outcome.err.find("Usage"), std::string::npos) << outcome.err;
    }
}

// "--site" names a building when its value ends in ".json", and otherwise still the broker's site,
// as it did before site files.
TEST(CommandLine, SiteIsAFileOrTheBrokersSite) {
    struct Case {
        std::vector<std::string> values;
        int exit_status;
        std::optional<std::string> site_file;
        std::string mqtt_site;
    };
    const Case cases[] = {
        {{"UDP", "--site", "sites/office.json"}, 0, "sites/office.json", "site"},
        {{"UDP", "--mqtt", "mqtt://127.0.0.1:1", "--site", "east"}, 0, std::nullopt, "east"},
        {{"UDP", "--mqtt-site", "west"}, 0, std::nullopt, "west"},
        {{"UDP", "--site", "b.json", "--mqtt-site", "west"}, 0, "b.json", "west"},
        {{"UDP"}, 0, std::nullopt, "site"},
        // A site's anchors are network anchors, and its tags are its own.
        {{"serial", "--site", "b.json"}, 2, std::nullopt, ""},
        {{"UDP", "--site", "b.json", "--tags", "3"}, 2, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        const Outcome outcome = parse(c.values);
        EXPECT_EQ(outcome.exit_status, c.exit_status);
        if (c.exit_status != 0) {
            EXPECT_FALSE(outcome.settings);
            EXPECT_NE(outcome.err.find("--site"), std::string::npos) << outcome.err;
            continue;
        }
        ASSERT_TRUE(outcome.settings);
        EXPECT_EQ(outcome.settings->site_file, c.site_file);
        EXPECT_EQ(outcome.settings->mqtt_site, c.mqtt_site);
    }
}

}  // namespace
