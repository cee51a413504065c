#include <mqtt_link/broker_url.hpp>

#include <gtest/gtest.h>

namespace {

struct url_case {
    const char* text;
    bool valid;
    const char* host;
    int port;
    bool tls;
    const char* error;  // part of the reason, for invalid ones
};

TEST(BrokerUrl, ParsesTheSchemesAndTheirDefaultPortsAndNamesWhatIsWrong) {
    const url_case cases[] = {
        {"mqtt://127.0.0.1:1883", true, "127.0.0.1", 1883, false, ""},
        {"mqtt://broker.example", true, "broker.example", 1883, false, ""},
        {"mqtts://broker.example", true, "broker.example", 8883, true, ""},
        {"mqtts://127.0.0.1:18883/", true, "127.0.0.1", 18883, true, ""},
        {"http://127.0.0.1:1883", false, "", 0, false, "does not start with mqtt://"},
        {"127.0.0.1:1883", false, "", 0, false, "does not start with mqtt://"},
        {"mqtt://", false, "", 0, false, "names no host"},
        {"mqtt://:1883", false, "", 0, false, "names no host"},
        {"mqtt://host:", false, "", 0, false, "no valid port"},
        {"mqtt://host:0", false, "", 0, false, "no valid port"},
        {"mqtt://host:65536", false, "", 0, false, "no valid port"},
        {"mqtt://host:18x3", false, "", 0, false, "no valid port"},
        {"mqtt://user@host", false, "", 0, false, "invalid host name"},
        {"mqtt://host/path", false, "", 0, false, "invalid host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto url = mqtt_link::parse_broker_url(c.text, &error);
        ASSERT_EQ(url.has_value(), c.valid) << error;
        if (c.valid) {
            EXPECT_EQ(url->host, c.host);
            EXPECT_EQ(url->port, c.port);
            EXPECT_EQ(url->tls, c.tls);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(error.find(c.text), std::string::npos) << "the reason names the URL";
        }
    }
}

}  // namespace
