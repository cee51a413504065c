// Positions on the broker from a site without any browser: the documented payloads, checked with
// Mosquitto's own client; the retained server status and its last will; a broker that goes away
// for a while, and one that never reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <df_report/millis.hpp>
#include <df_report/report_writer.hpp>

#include "loopback_socket.hpp"
#include "mqtt_fixture.hpp"
#include "omlox/schema_check.hpp"
#include "ws_client.hpp"

namespace mqtt_e2e {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::vector<std::string> keys_of(const ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

ordered_json payload_of(const std::string& line) {
    return ordered_json::parse(line.substr(line.find(' ') + 1));
}

// The "status" of the retained status of the server `name` ("+": the only one), "" when there
// is none.
std::string server_status(const broker_process& broker, const std::string& site,
                          const std::string& name = "+") {
    const auto text = retained(broker.port(), "aoa/" + site + "/server/" + name + "/status");
    return text.empty() ? "" : json::parse(text).value("status", "");
}

class MqttPositions : public udp_site {
  protected:
    broker_process broker;
};

TEST_F(MqttPositions, ArriveWithoutAnyStreamClientInTheDocumentedForm) {
    set_mqtt(server, {{"enabled", true}, {"url", broker.url()}, {"site", "north"}});
    const auto positions = subscribe(broker.port(), "aoa/north/positions/+", 3, 30s);
    ASSERT_EQ(positions.size(), 3u) << server.log();
    for (const auto& line : positions) {
        EXPECT_TRUE(line.starts_with("aoa/north/positions/FACE00000001 ")) << line;
        const auto record = payload_of(line);
        EXPECT_EQ(keys_of(record),
                  (std::vector<std::string>{"tag", "x", "y", "z", "time", "anchors", "floor"}));
        // The anchors that hear the tag: the first positions may come before all four have.
        EXPECT_GE(record["anchors"], 2);
        EXPECT_LE(record["anchors"], 4);
        EXPECT_GT(record["x"].get<double>(), -1.0);
        EXPECT_LT(record["x"].get<double>(), 7.0);
    }
    const auto omlox = subscribe(broker.port(), "aoa/north/omlox/+", 1, 30s);
    ASSERT_EQ(omlox.size(), 1u);
    const auto location = payload_of(omlox.front());
    EXPECT_EQ(location["position"]["type"], "Point");
    EXPECT_EQ(location["position"]["coordinates"].size(), 3u);
    EXPECT_EQ(location["crs"], "local");
    EXPECT_EQ(location["provider_id"], "FACE00000001");
    // The Location object of "/v2": its source the floor plan's zone, as the hub API names it.
    EXPECT_EQ(location["source"], "8d6f1a2e-0b7c-4c55-9a3e-5f1d2c3b4a01");
    EXPECT_TRUE(location["timestamp_generated"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(omlox_test::schema_complaint("location", location), "");

    ASSERT_TRUE(
        e2e::wait_until([&] { return server_status(broker, "north") == "online"; }, kGenerous));
    const auto online = json::parse(retained(broker.port(), "aoa/north/server/+/status"));
    EXPECT_FALSE(online["version"].get<std::string>().empty());
    EXPECT_FALSE(online["server"].get<std::string>().empty());
    EXPECT_GT(online["start_time_ms"].get<std::int64_t>(), 1'600'000'000'000);
    std::string anchor;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            anchor = retained(broker.port(), "aoa/north/anchors/02F1A7910102/status");
            return !anchor.empty();
        },
        kGenerous));
    EXPECT_EQ(json::parse(anchor)["configured"], true);
    // Publishing keeps direction finding on but is no position stream client.
    EXPECT_EQ(server.get("/api/status").json()["server"]["ws_clients"], 0);
    EXPECT_NE(server.get("/metrics").body.find("\naoa_stream_clients 0\n"), std::string::npos);

    // Anchors that leave the list take their retained status with them.
    ASSERT_EQ(server.get("/api/clear").status, 200);
    EXPECT_TRUE(e2e::wait_until(
        [&] { return retained(broker.port(), "aoa/north/anchors/+/status").empty(); }, kGenerous));

    // Switched off: the server says so itself; a server that dies leaves the will.
    set_mqtt(server, {{"enabled", false}});
    EXPECT_EQ(server_status(broker, "north"), "offline");
    set_mqtt(server, {{"enabled", true}});
    ASSERT_TRUE(
        e2e::wait_until([&] { return server_status(broker, "north") == "online"; }, kGenerous));
    server.send_signal(SIGKILL);
    server.wait_for_exit();
    // The broker notices the lost client after one and a half keep-alive periods.
    EXPECT_TRUE(
        e2e::wait_until([&] { return server_status(broker, "north") == "offline"; }, 60000ms));
}

// Two servers of one site on one broker each keep a status of their own: one that stops leaves
// the other "online".
TEST(MqttServerStatus, EachServerOfASiteHasItsOwn) {
    broker_process broker;
    e2e::server_process first;
    e2e::server_process second;
    for (auto* server : {&first, &second}) {
        set_mqtt(*server, {{"enabled", true},
                           {"url", broker.url()},
                           {"site", "shared"},
                           {"client_id", server == &first ? "hall-a" : "hall-b"}});
    }
    for (const char* name : {"hall-a", "hall-b"}) {
        ASSERT_TRUE(e2e::wait_until(
            [&] { return server_status(broker, "shared", name) == "online"; }, kGenerous))
            << name;
    }
    set_mqtt(first, {{"enabled", false}});
    EXPECT_EQ(server_status(broker, "shared", "hall-a"), "offline");
    EXPECT_EQ(server_status(broker, "shared", "hall-b"), "online");
}

// A scan that hears more anchors than the outgoing queue holds per QoS level: their retained
// statuses all reach the broker without a drop, and all leave it with "/api/clear".
TEST(MqttAnchorStatuses, ManyAnchorsArePublishedWithoutOverflowAndClearedWithTheList) {
    constexpr int kAnchors = 1200;
    // The test's subscriber takes all retained statuses at once (the broker's default is 1,000).
    broker_process broker("max_queued_messages 5000");
    e2e::server_options options;
    auto config = e2e::serial_link_config();
    config["max_scan_anchors"] = 2 * kAnchors;  // a site with that many anchors
    options.config_json = config.dump();
    e2e::server_process server(options);
    const int udp_port = e2e::free_udp_port();
    ASSERT_TRUE(server.post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump())
                    .json()
                    .value("success", false));
    set_mqtt(server, {{"enabled", true}, {"url", broker.url()}, {"site", "many"}});
    ASSERT_TRUE(wait_for_state(server, "connected"));

    // Every anchor reports again and again while the scan listens.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        const int fd = e2e::connect_loopback(static_cast<std::uint16_t>(udp_port), SOCK_DGRAM);
        while (!stop) {
            for (int i = 0; i < kAnchors && !stop; ++i) {
                char anchor[13];
                std::snprintf(anchor, sizeof anchor, "02F1%08X", static_cast<unsigned>(i));
                const std::string line =
                    df_report::create_uudf("FACE00000001", 0, 0, anchor, "", std::nullopt,
                                           std::nullopt, df_report::now_ms());
                (void)::send(fd, line.data(), line.size(), 0);
                if (i % 100 == 99) std::this_thread::sleep_for(5ms);
            }
        }
        ::close(fd);
    });
    const auto scan = server.get("/api/rescan").json();
    stop = true;
    sender.join();
    const auto listed = scan["anchors"].size();
    ASSERT_EQ(listed, static_cast<std::size_t>(kAnchors)) << scan.dump().substr(0, 200);

    // The statuses a new subscriber finds (the retained ones come first, live ones may follow),
    // each anchor once.
    const auto statuses_on_broker = [&] {
        std::set<std::string> topics;
        for (const auto& line :
             subscribe(broker.port(), "aoa/many/anchors/+/status", kAnchors, 5s)) {
            topics.insert(line.substr(0, line.find(' ')));
        }
        return topics.size();
    };
    std::size_t found = 0;
    ASSERT_TRUE(e2e::wait_until([&] { return (found = statuses_on_broker()) == listed; }, 120000ms))
        << found << " found; " << connection(server).dump();
    EXPECT_EQ(connection(server)["dropped"], 0) << connection(server).dump();

    ASSERT_EQ(server.get("/api/clear").status, 200);
    EXPECT_TRUE(e2e::wait_until(
        [&] {
            return subscribe(broker.port(), "aoa/many/anchors/+/status", 1, 5s, {"--retained-only"})
                .empty();
        },
        120000ms))
        << connection(server).dump();
    EXPECT_EQ(connection(server)["dropped"], 0) << connection(server).dump();
}

// Many moving tags: more positions fall due while the broker is gone than the outgoing queue
// holds, so the outage must show up in the "dropped" count.
class MqttOutage : public MqttPositions {
  protected:
    MqttOutage() { simulator_options = {"--tags", "30"}; }
};

TEST_F(MqttOutage, TheServerReconnectsAfterTheBrokerWasGoneAndPositioningGoesOn) {
    set_mqtt(server, {{"enabled", true}, {"url", broker.url()}, {"site", "south"}});
    ASSERT_TRUE(wait_for_state(server, "connected")) << server.log();
    e2e::ws_client angles(server.port(), "/ws/angles");
    ASSERT_TRUE(angles.read_text(kGenerous));
    const auto dropped_before = connection(server)["dropped"].get<std::uint64_t>();

    broker.stop();
    ASSERT_TRUE(wait_for_state(server, "disconnected"));
    // Without a broker the queue fills and then drops; the browser stream goes on all the while.
    std::uint64_t dropped_in_outage = 0;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            EXPECT_TRUE(angles.read_text(kGenerous)) << "/ws/angles stopped with the broker";
            dropped_in_outage = connection(server)["dropped"].get<std::uint64_t>();
            return dropped_in_outage > dropped_before;
        },
        120000ms))
        << connection(server).dump();
    EXPECT_FALSE(connection(server)["last_error"].get<std::string>().empty());
    broker.start();

    ASSERT_TRUE(e2e::wait_until([&] { return connection(server)["connects"] == 2; }, kGenerous))
        << connection(server).dump();
    EXPECT_EQ(subscribe(broker.port(), "aoa/south/positions/+", 2, 30s).size(), 2u);
    // The worker publishes "online" for the new connection while positions may already flow.
    EXPECT_TRUE(
        e2e::wait_until([&] { return server_status(broker, "south") == "online"; }, kGenerous));
    ASSERT_TRUE(angles.read_text(kGenerous));
    const auto state = connection(server);
    // The count survives the reconnection.
    EXPECT_GE(state["dropped"].get<std::uint64_t>(), dropped_in_outage) << state.dump();
    EXPECT_GT(state["published"].get<std::uint64_t>(), 0u);
    angles.close();
}

// A listener that takes connections (the kernel completes them) and never reads a byte.
class silent_listener {
  public:
    silent_listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(fd_, 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~silent_listener() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class MqttSilentBroker : public udp_site {};

TEST_F(MqttSilentBroker, ABrokerThatNeverReadsCostsBoundedMemoryAndStopsNothing) {
    silent_listener silent;
    set_mqtt(server, {{"enabled", true},
                      {"url", "mqtt://127.0.0.1:" + std::to_string(silent.port())},
                      {"publish_angles", true}});
    e2e::ws_client positions(server.port(), "/ws/positions");
    // The outgoing queue fills and then drops, oldest positions first; the stream never waits.
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            EXPECT_TRUE(positions.read_text(kGenerous)) << "the position stream stopped";
            return connection(server)["dropped"].get<std::uint64_t>() > 0;
        },
        120000ms))
        << connection(server).dump();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(positions.read_text(kGenerous));
        // Three QoS levels of 1,000 messages at most.
        EXPECT_LE(connection(server)["queued"].get<std::uint64_t>(), 3000u);
    }
    EXPECT_TRUE(server.answers());
    positions.close();
}

}  // namespace
}  // namespace mqtt_e2e
