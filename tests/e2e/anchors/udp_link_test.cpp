// GET and POST "/api/udp", POST "/api/useuart" and the UDP rescan against the real server, with
// report datagrams sent to 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "anchor_server.hpp"

namespace anchor_e2e {
namespace {

using nlohmann::ordered_json;

TEST(UdpLink, RefusesPortsThatAreNoDecimalText) {
    anchor_server fixture({});
    auto& server = fixture.server();
    const std::pair<const char*, const char*> cases[] = {
        {R"({"port": "54a44"})", "Invalid UDP port"},
        {R"({"port": ""})", "Invalid UDP port"},
        {R"({"port": 54444})", "Invalid UDP port"},
        {R"({"port": "-1"})", "Invalid UDP port"},
        {R"({"port": "0"})", "Invalid UDP port"},
        {R"({"port": "70000"})", "Invalid UDP port"},
        {R"({"port": "99999999999999999999"})", "Invalid UDP port"},
        {R"({"udp": "54444"})", "Missing \"port\""},
        {"port=54444", "Request body is not JSON"}};
    const std::string config_before = fixture.config_file().dump();
    for (const auto& [body, message] : cases) {
        SCOPED_TRACE(body);
        const auto answer = server.post_json("/api/udp", body);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(json_of(answer), (ordered_json{{"success", false}, {"message", message}}));
    }
    EXPECT_EQ(fixture.config_file().dump(), config_before);
    const auto state = json_of(server.get("/api/udp"));
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["port"], "54444");
    EXPECT_TRUE(state["ip"].is_string());
}

TEST(UdpLink, SwitchesToUdpScansReportsAndSwitchesBack) {
    anchor_server fixture({"02F1A70A0B01"});
    auto& server = fixture.server();
    ASSERT_EQ(json_of(server.get("/api/rescan"))["anchors"].size(), 1u);

    const int port = e2e::free_udp_port();
    const std::string body = ordered_json{{"port", std::to_string(port)}}.dump();
    auto answer = json_of(server.post_json("/api/udp", body));
    ASSERT_EQ(answer["success"], true) << answer.dump();
    const std::string ip = answer["ip"];
    EXPECT_EQ(answer["message"], "UDP server started. Server IP is: " + ip);
    EXPECT_EQ(answer["port"], port);
    auto config = fixture.config_file();
    EXPECT_EQ(config["use_serial"], false);
    EXPECT_EQ(config["use_udp"], true);
    EXPECT_EQ(config["udp_port"], port);
    // The serial anchors were let go.
    EXPECT_TRUE(json_of(server.get("/api/anchors"))["anchors"].empty());

    auto state = json_of(server.get("/api/udp"));
    EXPECT_EQ(state["running"], true);
    EXPECT_EQ(state["port"], port);
    // The same port again keeps the receiver.
    EXPECT_EQ(json_of(server.post_json("/api/udp", body))["port"], port);

    {
        report_sender sender(port, {"02F1A70A0B11", "02F1A70A0B12", "02F1A70A0B1"});
        const auto scan = json_of(server.get("/api/rescan"));
        EXPECT_EQ(scan["success"], true) << scan.dump();
        ASSERT_EQ(scan["anchors"].size(), 2u);
        EXPECT_EQ(
            scan["anchors"][0],
            (ordered_json{
                {"com", ""}, {"config", nullptr}, {"mac", "02:F1:A7:0A:0B:11"}, {"spa", nullptr}}));
        EXPECT_EQ(scan["anchors"][1]["mac"], "02:F1:A7:0A:0B:12");
    }

    answer = json_of(server.post_json("/api/useuart", "{}"));
    EXPECT_EQ(answer, (ordered_json{{"success", true}, {"message", "UART mode on"}}));
    config = fixture.config_file();
    EXPECT_EQ(config["use_serial"], true);
    EXPECT_EQ(config["use_udp"], false);
    state = json_of(server.get("/api/udp"));
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["port"], "54444");
    EXPECT_EQ(json_of(server.get("/api/rescan"))["anchors"].size(), 1u);
}

// Without a receiver (its port was busy at start-up) the rescan creates it on "udp_port".
TEST(UdpLink, RescanCreatesTheMissingReceiverOnTheConfiguredPort) {
    const int port = e2e::free_udp_port();
    const int blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto config = e2e::serial_link_config();
    config["use_udp"] = true;
    config["use_serial"] = false;
    config["udp_port"] = port;
    anchor_server fixture({}, config);
    auto& server = fixture.server();
    EXPECT_NE(server.output().find("Could not start UDP server"), std::string::npos);
    EXPECT_EQ(json_of(server.get("/api/udp"))["running"], false);
    ::close(blocker);

    report_sender sender(port, {"02F1A70A0B21", "02F1A70A0B22"});
    const auto scan = json_of(server.get("/api/rescan"));
    EXPECT_EQ(scan["success"], true) << scan.dump();
    EXPECT_EQ(scan["anchors"].size(), 2u);
    EXPECT_EQ(json_of(server.get("/api/udp"))["port"], port);
}

}  // namespace
}  // namespace anchor_e2e
