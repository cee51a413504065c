#include "app/mode_flags.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "app/configfile.hpp"
#include "app/pipeline/pipeline.hpp"

namespace {

using nlohmann::ordered_json;

TEST(CopyModeFlags, TakesEveryFlagFromTheConfiguration) {
    app::mode_flags flags;
    ordered_json config = app::get_default_config();
    config["use_pelcor"] = false;
    config["use_orvane"] = true;
    config["use_udp"] = true;
    config["use_serial"] = false;
    config["logging"] = true;
    config["udp_port"] = 6000;
    config["use_websocket"] = true;

    app::copy_mode_flags(flags, config);

    EXPECT_FALSE(flags.use_pelcor);
    EXPECT_TRUE(flags.use_orvane);
    EXPECT_TRUE(flags.use_udp);
    EXPECT_FALSE(flags.use_serial);
    EXPECT_TRUE(flags.df_logger_on);
    EXPECT_EQ(flags.udp_port, 6000);
    EXPECT_TRUE(flags.use_websocket_orvane);
    EXPECT_EQ(flags.orvane_send_interval_ms, 0);

    app::copy_mode_flags(flags, app::get_default_config());
    EXPECT_TRUE(flags.use_pelcor);
    EXPECT_FALSE(flags.df_logger_on);
    EXPECT_EQ(flags.udp_port, 54444);
    EXPECT_EQ(flags.orvane_send_interval_ms, 1500);
}

TEST(CopyModeFlags, TakesTheBindAddressAndDefaultsItWhenAbsent) {
    app::mode_flags flags;
    ordered_json config = app::get_default_config();
    config["udp_bind_address"] = "127.0.0.1";
    app::copy_mode_flags(flags, config);
    EXPECT_EQ(flags.udp_bind_address(), "127.0.0.1");

    config.erase("udp_bind_address");
    app::copy_mode_flags(flags, config);
    EXPECT_EQ(flags.udp_bind_address(), "0.0.0.0");

    config["udp_bind_address"] = 127;
    EXPECT_THROW(app::copy_mode_flags(flags, config), std::runtime_error);
    app::copy_mode_flags(flags, app::get_default_config());
}

TEST(CopyModeFlags, TheReceiverBindsToTheConfiguredAddress) {
    app::mode_flags flags;
    ordered_json config = app::get_default_config();
    config["udp_bind_address"] = "127.0.0.2";
    app::copy_mode_flags(flags, config);
    const auto receiver = app::make_udp_receiver(flags, 0);
    ASSERT_NE(receiver, nullptr);
    EXPECT_EQ(receiver->bind_address(), "127.0.0.2");

    config["udp_bind_address"] = "not an address";
    app::copy_mode_flags(flags, config);
    testing::internal::CaptureStdout();
    EXPECT_EQ(app::make_udp_receiver(flags, 0), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Could not start UDP server ('not an address', 0)"),
              std::string::npos);
    app::copy_mode_flags(flags, app::get_default_config());
}

TEST(CopyModeFlags, AcceptsThePortAsDecimalText) {
    app::mode_flags flags;
    ordered_json config = app::get_default_config();
    config["udp_port"] = "54321";
    app::copy_mode_flags(flags, config);
    EXPECT_EQ(flags.udp_port, 54321);
}

TEST(CopyModeFlags, StopsAtAMissingOrMistypedKeyAndNamesIt) {
    app::mode_flags flags;
    const struct {
        const char* key;
        ordered_json value;  // null: the key is removed
    } cases[] = {
        {"use_pelcor", nullptr}, {"use_orvane", nullptr}, {"use_websocket", nullptr},
        {"use_udp", nullptr},    {"udp_port", nullptr},   {"use_serial", nullptr},
        {"logging", nullptr},    {"use_udp", "yes"},      {"logging", 1},
        {"udp_port", "54x"},     {"udp_port", "-1"},      {"udp_port", ""},
        {"udp_port", 1.5},
    };
    for (const auto& c : cases) {
        ordered_json config = app::get_default_config();
        if (c.value.is_null()) {
            config.erase(c.key);
        } else {
            config[c.key] = c.value;
        }
        try {
            app::copy_mode_flags(flags, config);
            ADD_FAILURE() << c.key << " = " << c.value.dump() << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
        }
    }
}

}  // namespace
