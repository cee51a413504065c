// Settings that cannot work give clear messages in "/api/mqtt" and the log and disturb nothing
// else; settings that are no settings are refused; TLS against a broker with a test CA.
#include <fstream>
#include <string>
#include <vector>

#include "mqtt_fixture.hpp"

namespace mqtt_e2e {
namespace {

using nlohmann::json;

struct failing_case {
    const char* name;
    // The URL; "{broker}" is replaced by the password-protected broker's port.
    std::string url;
    const char* message;  // part of "last_error" and of the log
    const char* state;
};

TEST(MqttSettings, FailuresAreNamedAndNothingElseIsAffected) {
    char name[] = "/tmp/aoa-mqtt-passwords-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::filesystem::path passwords = std::filesystem::path(name) / "passwords";
    run_program({"mosquitto_passwd", "-b", "-c", passwords.string(), "gateway", "right-password"});
    broker_process broker("allow_anonymous false\npassword_file " + passwords.string());

    e2e::server_options options;
    options.environment = {{"AOA_MQTT_USERNAME", "gateway"},
                           {"AOA_MQTT_PASSWORD", "wrong-password"},
                           {"AOA_MQTT_CREDENTIALS_HOST", "127.0.0.1"}};
    e2e::server_process server(options);
    const std::string nothing_there = "mqtt://127.0.0.1:" + std::to_string(e2e::free_port());
    const failing_case cases[] = {
        {"wrong credentials", broker.url(), "not authorised", "disconnected"},
        // The same broker under another name: the credentials are not tied to that one.
        {"credentials for another host", "mqtt://localhost:" + std::to_string(broker.port()),
         "AOA_MQTT_CREDENTIALS_HOST", "failed"},
        {"unreachable broker", nothing_there, "Connection refused", "disconnected"},
        {"not an MQTT URL", "http://127.0.0.1:1883", "does not start with mqtt://", "failed"},
        {"no host", "mqtt://:1883", "names no host", "failed"},
        {"bad port", "mqtt://127.0.0.1:99999", "no valid port", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_mqtt(server, {{"enabled", true}, {"url", c.url}});
        ASSERT_TRUE(e2e::wait_until(
            [&] {
                const auto state = connection(server);
                // The log line follows the state change on the client's thread.
                return state["state"] == c.state &&
                       state["last_error"].get<std::string>().find(c.message) !=
                           std::string::npos &&
                       server.log().find(c.message) != std::string::npos;
            },
            kGenerous))
            << connection(server).dump();
        EXPECT_EQ(server.get("/api/anchors").status, 200);
    }
    EXPECT_EQ(server.log().find("wrong-password"), std::string::npos);
    const std::string config = server.get("/api/mqtt").body;
    EXPECT_EQ(config.find("wrong-password"), std::string::npos);
    EXPECT_TRUE(server.answers());
    std::filesystem::remove_all(name);
}

TEST(MqttSettings, ValuesOfTheWrongKindAreRefusedAndNothingIsStored) {
    e2e::server_process server;
    const json refused[] = {{{"qos_positions", 3}},      {{"site", "a/b"}},   {{"site", ""}},
                            {{"enabled", "yes"}},        {{"protocol", "4"}}, {{"unknown_key", 1}},
                            {{"run_without_clients", 1}}};
    for (const auto& body : refused) {
        const auto answer = server.post_json("/api/mqtt", body.dump());
        EXPECT_EQ(answer.status, 400) << body.dump();
        EXPECT_FALSE(answer.json()["success"].get<bool>());
        EXPECT_FALSE(answer.json()["message"].get<std::string>().empty());
    }
    EXPECT_EQ(server.post_json("/api/mqtt", "[1]").status, 400);
    const auto stored = server.get("/api/mqtt").json();
    EXPECT_EQ(stored["mqtt"]["qos_positions"], 0);
    EXPECT_EQ(stored["mqtt"]["site"], "site");
    // Another site cannot change them.
    EXPECT_EQ(server.post_json("/api/mqtt", R"({"enabled": true})", {"Origin: http://evil.example"})
                  .status,
              403);

    set_mqtt(server, {{"site", "hall-7"}, {"run_without_clients", true}});
    std::ifstream file(server.folder() / "config.json");
    const auto config = json::parse(file);
    EXPECT_EQ(config["mqtt"]["site"], "hall-7");
    EXPECT_EQ(config["run_without_clients"], true);
}

// A CA, and a broker certificate it signed for 127.0.0.1, made with openssl in `folder`.
void make_certificates(const std::filesystem::path& folder, const std::string& ca_name) {
    const auto at = [&](const char* name) { return (folder / name).string(); };
    run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=" + ca_name, "-keyout", at("ca.key"), "-out", at("ca.crt")});
    run_program({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                 "-keyout", at("broker.key"), "-out", at("broker.csr")});
    std::ofstream(folder / "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
    run_program({"openssl", "x509", "-req", "-in", at("broker.csr"), "-CA", at("ca.crt"), "-CAkey",
                 at("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", at("san.cnf"), "-out",
                 at("broker.crt")});
}

TEST(MqttTls, ConnectsToABrokerSignedByTheGivenCaOnly) {
    char name[] = "/tmp/aoa-mqtt-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::filesystem::path folder = name;
    std::filesystem::create_directory(folder / "other");
    make_certificates(folder, "aoa test CA");
    make_certificates(folder / "other", "another CA");
    ASSERT_TRUE(std::filesystem::exists(folder / "broker.crt"));

    broker_process broker("cafile " + (folder / "ca.crt").string() + "\ncertfile " +
                          (folder / "broker.crt").string() + "\nkeyfile " +
                          (folder / "broker.key").string());
    e2e::server_process server;
    const std::string url = "mqtts://127.0.0.1:" + std::to_string(broker.port());

    set_mqtt(server, {{"enabled", true},
                      {"url", url},
                      {"site", "tls"},
                      {"tls_ca_file", (folder / "other" / "ca.crt").string()}});
    ASSERT_TRUE(e2e::wait_until(
        [&] { return !connection(server)["last_error"].get<std::string>().empty(); }, kGenerous));
    EXPECT_NE(connection(server)["state"], "connected");

    set_mqtt(server, {{"tls_ca_file", (folder / "ca.crt").string()}, {"protocol", "5"}});
    ASSERT_TRUE(wait_for_state(server, "connected")) << connection(server).dump() << server.log();
    const auto status = subscribe(broker.port(), "aoa/tls/server/+/status", 1, 10s,
                                  {"--cafile", (folder / "ca.crt").string()});
    ASSERT_EQ(status.size(), 1u);
    EXPECT_NE(status.front().find("\"online\""), std::string::npos);

    // A missing file and an existing one that is no CA get the same answer: the settings do not
    // tell which files exist.
    std::string messages[2];
    const std::filesystem::path unusable[] = {folder / "missing.crt", folder / "broker.csr"};
    for (int i = 0; i < 2; ++i) {
        set_mqtt(server, {{"tls_ca_file", unusable[i].string()}});
        ASSERT_TRUE(wait_for_state(server, "failed")) << connection(server).dump();
        messages[i] = connection(server)["last_error"].get<std::string>();
        EXPECT_NE(messages[i].find(unusable[i].string()), std::string::npos) << messages[i];
        messages[i].replace(messages[i].find(unusable[i].string()), unusable[i].string().size(),
                            "FILE");
    }
    EXPECT_EQ(messages[0], messages[1]);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mqtt_e2e
