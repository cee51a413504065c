#include "app/mqtt/mqtt_settings.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/mqtt/mqtt_topics.hpp"

namespace {

using nlohmann::json;

TEST(MqttSettings, DefaultsAreTheDocumentedOnes) {
    const auto stored = app::to_json(app::mqtt_settings{});
    EXPECT_EQ(stored["enabled"], false);
    EXPECT_EQ(stored["url"], "mqtt://127.0.0.1:1883");
    EXPECT_EQ(stored["site"], "site");
    EXPECT_EQ(stored["client_id"], "");
    EXPECT_EQ(stored["qos_positions"], 0);
    EXPECT_EQ(stored["publish_angles"], false);
    EXPECT_EQ(stored["subscribe_reports"], false);
    EXPECT_EQ(stored["tls_ca_file"], "");
}

TEST(MqttSettings, AChangeKeepsTheOtherKeysAndSurvivesARoundTrip) {
    const auto changed = app::merge_mqtt_settings(
        {}, json{{"enabled", true},
                 {"site", "hall-7"},
                 {"qos_positions", 1},
                 {"protocol", "5"},
                 {"backup_urls", json::array({"mqtt://b1:1883", "mqtt://b2"})}});
    EXPECT_TRUE(changed.enabled);
    EXPECT_EQ(changed.site, "hall-7");
    EXPECT_EQ(changed.qos_positions, 1);
    EXPECT_EQ(changed.url, "mqtt://127.0.0.1:1883");
    EXPECT_EQ(changed.backup_urls, (std::vector<std::string>{"mqtt://b1:1883", "mqtt://b2"}));
    const nlohmann::ordered_json config = {{"mqtt", app::to_json(changed)}};
    EXPECT_EQ(app::to_json(app::mqtt_settings_from_config(config)), app::to_json(changed));
}

TEST(MqttSettings, RefusesWhatCannotBeASettingAndNamesTheKey) {
    const json refused[] = {{{"enabled", "true"}},
                            {{"url", 5}},
                            {{"site", ""}},
                            {{"site", "a/b"}},
                            {{"site", "a+"}},
                            {{"site", "#"}},
                            {{"qos_positions", 3}},
                            {{"qos_positions", -1}},
                            {{"qos_positions", 1.5}},
                            {{"protocol", "3.1"}},
                            {{"unknown", true}},
                            json::array(),
                            {{"site", std::string("a\0b", 3)}},
                            {{"site", "tab\there"}},
                            {{"site", std::string(70000, 's')}},
                            {{"client_id", "a/b"}},
                            {{"backup_urls", "mqtt://b"}},
                            {{"backup_urls", json::array({"mqtt://b", 5})}},
                            {{"backup_urls", json(std::vector<std::string>(9, "mqtt://b"))}}};
    for (const auto& body : refused) {
        SCOPED_TRACE(body.dump());
        try {
            app::merge_mqtt_settings({}, body);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            if (body.is_object()) {
                const std::string message = error.what();
                EXPECT_NE(message.find(body.items().begin().key()), std::string::npos) << message;
                // The answer states the rule and never repeats the refused text.
                EXPECT_LT(message.size(), 200u);
            }
        }
    }
}

TEST(MqttSettings, TheServerNameIsTheClientIdOrTheHostName) {
    app::mqtt_settings settings;
    settings.client_id = "hall-7-a";
    EXPECT_EQ(app::server_name(settings), "hall-7-a");
    settings.client_id.clear();
    const std::string host = app::server_name(settings);
    EXPECT_TRUE(app::topic_level_allowed(host)) << host;
}

TEST(MqttSettings, AStoredValueThatDoesNotFitKeepsItsDefaultAndIsNamed) {
    const nlohmann::ordered_json config = {
        {"mqtt", {{"enabled", true}, {"qos_positions", 7}, {"site", "ok"}}}};
    std::string problem;
    const auto settings = app::mqtt_settings_from_config(config, &problem);
    EXPECT_TRUE(settings.enabled);
    EXPECT_EQ(settings.site, "ok");
    EXPECT_EQ(settings.qos_positions, 0);
    EXPECT_NE(problem.find("qos_positions"), std::string::npos);
}

}  // namespace
