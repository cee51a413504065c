#include "app/mqtt/mqtt_settings.hpp"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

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
        {}, json{{"enabled", true}, {"site", "hall-7"}, {"qos_positions", 1}, {"protocol", "5"}});
    EXPECT_TRUE(changed.enabled);
    EXPECT_EQ(changed.site, "hall-7");
    EXPECT_EQ(changed.qos_positions, 1);
    EXPECT_EQ(changed.url, "mqtt://127.0.0.1:1883");
    const nlohmann::ordered_json config = {{"mqtt", app::to_json(changed)}};
    EXPECT_EQ(app::to_json(app::mqtt_settings_from_config(config)), app::to_json(changed));
}

TEST(MqttSettings, RefusesWhatCannotBeASettingAndNamesTheKey) {
    const json refused[] = {{{"enabled", "true"}},    {{"url", 5}},
                            {{"site", ""}},           {{"site", "a/b"}},
                            {{"site", "a+"}},         {{"site", "#"}},
                            {{"qos_positions", 3}},   {{"qos_positions", -1}},
                            {{"qos_positions", 1.5}}, {{"protocol", "3.1"}},
                            {{"unknown", true}},      json::array()};
    for (const auto& body : refused) {
        SCOPED_TRACE(body.dump());
        try {
            app::merge_mqtt_settings({}, body);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            if (body.is_object()) {
                EXPECT_NE(std::string(error.what()).find(body.items().begin().key()),
                          std::string::npos)
                    << error.what();
            }
        }
    }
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
