// The broker credentials go only to the host they are tied to.
#include "mqtt_link/credentials.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "mqtt_link/client.hpp"

namespace {

struct environment_case {
    const char* name;
    const char* credentials_host;  // null: unset
    const char* url;
    bool sent;
};

TEST(MqttCredentials, GoOnlyToTheHostNamedInTheEnvironment) {
    ::setenv(mqtt_link::USERNAME_VARIABLE, "gateway", 1);
    ::setenv(mqtt_link::PASSWORD_VARIABLE, "secret-password", 1);
    const environment_case cases[] = {
        {"the named host", "broker.site.example", "mqtt://broker.site.example:1883", true},
        {"the named host in other case", "Broker.Site.Example", "mqtts://broker.site.example",
         true},
        {"another host", "broker.site.example", "mqtt://127.0.0.1:1883", false},
        {"a host that only starts alike", "broker", "mqtt://broker.site.example:1883", false},
        {"no host named", nullptr, "mqtt://broker.site.example:1883", false},
        {"an empty host named", "", "mqtt://broker.site.example:1883", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.credentials_host == nullptr) {
            ::unsetenv(mqtt_link::CREDENTIALS_HOST_VARIABLE);
        } else {
            ::setenv(mqtt_link::CREDENTIALS_HOST_VARIABLE, c.credentials_host, 1);
        }
        const auto login = mqtt_link::credentials_from_environment();
        ASSERT_TRUE(login);
        const std::string host = c.url + std::string(c.url).find("//") + 2;
        const auto refusal = mqtt_link::credentials_refusal(*login, host.substr(0, host.find(':')));
        EXPECT_EQ(!refusal, c.sent) << refusal.value_or("");
        if (c.sent) continue;
        // A refused login leaves the client failed before it connects anywhere.
        mqtt_link::client_options options;
        options.url = c.url;
        options.login = login;
        mqtt_link::client refused(options);
        const auto status = refused.status();
        EXPECT_EQ(status.state, mqtt_link::connection_state::failed);
        EXPECT_NE(status.last_error.find(mqtt_link::CREDENTIALS_HOST_VARIABLE), std::string::npos)
            << status.last_error;
        EXPECT_EQ(status.last_error.find("secret-password"), std::string::npos);
    }
    ::unsetenv(mqtt_link::USERNAME_VARIABLE);
    ::unsetenv(mqtt_link::PASSWORD_VARIABLE);
    ::unsetenv(mqtt_link::CREDENTIALS_HOST_VARIABLE);
}

}  // namespace
