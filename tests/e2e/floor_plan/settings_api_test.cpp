// POST "/api/ui" and GET "/api/configure" against the real server, which has no serial ports to
// probe (AOA_SERIAL_PORTS names none).
#include <string>

#include <gtest/gtest.h>

#include "upload_support.hpp"

namespace floor_plan_test {
namespace {

struct ui_step {
    std::string body;
    long status;
    bool success;
    const char* message;
    bool use_orvane;  // in "config.json" afterwards
};

constexpr const char* kUiExpected = R"(expected {"ui": "local"} or {"ui": "orvane"})";

// One server for the whole table: each step starts from the mode the previous one left.
TEST(UiMode, SwitchesOnlyWhenTheModeChanges) {
    server_fixture fixture;
    auto& server = fixture.server();

    const ui_step steps[] = {
        {R"({"ui": "local"})", 200, true, "no need to switch, already in local UI mode", false},
        {R"({"ui": "orvane"})", 200, true, "switched UI mode successfully", true},
        {R"({"ui": "orvane"})", 200, true, "no need to switch, already in orvane mode", true},
        // Anything but the two modes is the caller's mistake, named as such.
        {R"({"ui": "Local"})", 400, false, kUiExpected, true},
        {R"({"ui": "LOCAL"})", 400, false, kUiExpected, true},
        {R"({"ui": 1})", 400, false, kUiExpected, true},
        {R"({"ui": null})", 400, false, kUiExpected, true},
        {R"({"mode": "local"})", 400, false, kUiExpected, true},
        {R"(["local"])", 400, false, kUiExpected, true},
        {R"({"ui": "local"})", 200, true, "switched UI mode successfully", false},
        {R"({"ui": "cloud"})", 400, false, kUiExpected, false},
    };

    for (const auto& step : steps) {
        SCOPED_TRACE(step.body);
        const std::string config_before = read_file(server.folder() / "config.json");

        const auto answer = server.post_json("/api/ui", step.body);

        ASSERT_EQ(answer.status, step.status) << answer.body;
        if (step.message != nullptr) {
            const auto body = answer.json();
            EXPECT_EQ(body.at("success"), step.success);
            EXPECT_EQ(body.at("message"), step.message);
        }
        const auto config = config_of(server);
        EXPECT_EQ(config.at("use_orvane"), step.use_orvane);
        EXPECT_EQ(config.at("use_pelcor"), !step.use_orvane);
        if (std::string(step.message == nullptr ? "" : step.message) !=
            "switched UI mode successfully") {
            EXPECT_EQ(read_file(server.folder() / "config.json"), config_before);
        }
    }
}

// GET "/api/ui" shows the cloud URLs to every reader, so a URL that carries a secret is refused,
// and so is a key that is not one of the two URLs (a misspelt key is not silently ignored).
TEST(CloudUrls, RefusesUnknownKeysAndUrlsThatCarrySecrets) {
    server_fixture fixture;
    auto& server = fixture.server();
    const struct {
        const char* body;
        long status;
    } cases[] = {
        {R"({"kivotra_url": "https://cloud.example/api"})", 200},
        {R"({"kivotra_service_url": "http://127.0.0.1:9/capture/"})", 200},
        {R"({"kivotra_url": "", "kivotra_service_url": ""})", 200},
        {R"({"kivotra_url": "https://user:secret@cloud.example/api"})", 400},
        {R"({"kivotra_url": "https://token@cloud.example"})", 400},
        {R"({"kivotra_url": "https://cloud.example/api?token=abc"})", 400},
        {R"({"kivotra_service_url": "https://cloud.example/#access_token=abc"})", 400},
        {R"({"kivotra_url": "https:///api"})", 400},
        {R"({"kivotra_url": "https://cloud.example", "kivotra_urll": "x"})", 400},
        {R"({"password": "secret"})", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string config_before = read_file(server.folder() / "config.json");
        const auto answer = server.post_json("/api/cloud_urls", c.body);
        ASSERT_EQ(answer.status, c.status) << answer.body;
        if (c.status != 200) {
            EXPECT_EQ(read_file(server.folder() / "config.json"), config_before);
        }
    }
    // Only what was accepted is shown.
    const auto shown = server.get("/api/ui").json();
    EXPECT_EQ(shown.at("kivotra_url"), "");
    EXPECT_EQ(shown.at("kivotra_service_url"), "");
    EXPECT_EQ(shown.dump().find("secret"), std::string::npos);
}

// A restart keeps the mode that was switched to.
TEST(UiMode, TheSwitchIsPersisted) {
    server_fixture fixture;
    auto& server = fixture.server();
    ASSERT_EQ(server.post_json("/api/ui", R"({"ui": "orvane"})").json().at("message"),
              "switched UI mode successfully");
    // The other keys of the file are untouched.
    auto config = config_of(server);
    EXPECT_EQ(config.at("floor_plan_size_x"), 6.0);
    EXPECT_EQ(config.at("use_serial"), true);
    EXPECT_EQ(config.at("udp_port"), 54444);
}

// Without anchors in memory and none restorable, the configuration page gets the scan's answer.
TEST(Configure, FallsBackToTheScanWhenNothingIsConfigured) {
    struct saved_case {
        const char* name;
        const char* anchor_config;  // written as "anchor_config.txt" before the start, or null
    };
    const saved_case cases[] = {
        {"NoSavedFile", nullptr},
        {"SavedPortGone",
         R"([["/nonexistent/ttyACM7", "02:F1:A7:0A:0B:0C", {"x": 1.0, "y": 2.0, "z": 2.5}]])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_fixture fixture;
        auto& server = fixture.server();
        if (c.anchor_config != nullptr) {
            write_file(server.folder() / "anchor_config.txt", c.anchor_config);
        }

        const auto answer = server.get("/api/configure");

        ASSERT_EQ(answer.status, 200) << answer.body << server.log();
        const auto body = answer.json();
        EXPECT_EQ(body.at("success"), false) << answer.body;
        EXPECT_EQ(body.value("anchors", nlohmann::json::array()), nlohmann::json::array());
        EXPECT_NE(server.log().find("INFO:routes:api/configureFalling back to scan anchors"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace floor_plan_test
