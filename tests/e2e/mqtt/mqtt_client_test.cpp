// The broker client alone against brokers that misbehave: one that never completes the TCP
// connection, one that takes it and never answers CONNECT, and a real broker that carries a
// message larger than the client takes; a list of brokers of which one is down at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mqtt_link/client.hpp>

#include "broker_process.hpp"
#include "server_process.hpp"

namespace mqtt_e2e {
namespace {

using namespace std::chrono_literals;
constexpr auto kGenerous = 30000ms;

// A listening socket on 127.0.0.1. With `fill`, its backlog of one is taken by a connection of
// its own that it never accepts, so the kernel drops every further connection attempt and a
// client's connect never completes; without, the kernel completes connections that nobody reads.
class dead_listener {
  public:
    explicit dead_listener(bool fill) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(fd_, fill ? 0 : 8);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (fill) {
            filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
            ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }
    ~dead_listener() {
        if (filler_ >= 0) ::close(filler_);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

// What the client's event handler saw.
struct events {
    std::mutex mutex;
    std::vector<std::string> descriptions;
    bool saw(const std::string& part) {
        std::lock_guard lock(mutex);
        for (const auto& d : descriptions) {
            if (d.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

TEST(MqttClient, AConnectThatIsNeverAnsweredIsGivenUpOnAndNeverHoldsItsOwner) {
    const struct {
        const char* name;
        bool fill;
        const char* message;
    } cases[] = {
        {"the TCP connection never completes", true, "no answer within 1 s"},
        {"CONNECT is never answered", false, "did not answer CONNECT within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dead_listener listener(c.fill);
        mqtt_link::client_options options;
        options.url = "mqtt://127.0.0.1:" + std::to_string(listener.port());
        options.connect_timeout = 1s;
        auto seen = std::make_shared<events>();
        auto client = std::make_unique<mqtt_link::client>(
            options, mqtt_link::client::message_handler{},
            [seen](mqtt_link::connection_state, const std::string& description) {
                std::lock_guard lock(seen->mutex);
                seen->descriptions.push_back(description);
            });
        ASSERT_TRUE(e2e::wait_until([&] { return seen->saw(c.message); }, kGenerous));
        const auto status = client->status();
        EXPECT_EQ(status.state, mqtt_link::connection_state::disconnected);
        EXPECT_NE(status.last_error.find(c.message), std::string::npos) << status.last_error;
        // Ending the client, as a settings change or the shutdown does, waits on no connect.
        auto ended = std::async(std::launch::async, [&client] { client.reset(); });
        ASSERT_EQ(ended.wait_for(kGenerous), std::future_status::ready);
    }
}

TEST(MqttClient, AMessageLargerThanTheClientTakesIsNeverDelivered) {
    broker_process broker;
    mqtt_link::client_options options;
    options.url = broker.url();
    options.protocol = mqtt_link::protocol_version::v5;
    options.subscriptions = {"aoa/big/reports/+"};
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    mqtt_link::client client(options, [&](std::string_view, std::string_view payload) {
        std::lock_guard lock(mutex);
        sizes.push_back(payload.size());
    });
    ASSERT_TRUE(e2e::wait_until(
        [&] { return client.status().state == mqtt_link::connection_state::connected; },
        kGenerous));
    // The subscription is made after the connect: wait until a message comes through.
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            publish(broker.port(), "aoa/big/reports/02F1A7910102", "first");
            std::lock_guard lock(mutex);
            return !sizes.empty();
        },
        kGenerous));
    const auto big = broker.folder() / "big.txt";
    std::ofstream(big) << std::string(1 << 20, 'x');
    run_program({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t",
                 "aoa/big/reports/02F1A7910102", "-f", big.string()});
    publish(broker.port(), "aoa/big/reports/02F1A7910102", "last");
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            std::lock_guard lock(mutex);
            return !sizes.empty() && sizes.back() == 4;
        },
        kGenerous));
    std::lock_guard lock(mutex);
    for (const auto size : sizes) EXPECT_LE(size, options.max_incoming_packet);
}

TEST(MqttClient, MovesAlongTheBrokerListToOneThatCanBeReached) {
    broker_process first, second;
    first.stop();
    mqtt_link::client_options options;
    options.url = first.url();
    options.backup_urls = {second.url()};
    options.subscriptions = {"aoa/list/reports/+"};
    std::mutex mutex;
    std::vector<std::string> received;
    mqtt_link::client client(options, [&](std::string_view, std::string_view payload) {
        std::lock_guard lock(mutex);
        received.emplace_back(payload);
    });
    // What is published on `broker` reaches the client (the subscription follows each connect).
    const auto reaches = [&](broker_process& broker, const std::string& text) {
        return e2e::wait_until(
            [&] {
                publish(broker.port(), "aoa/list/reports/02F1A7910102", text);
                std::lock_guard lock(mutex);
                return std::find(received.begin(), received.end(), text) != received.end();
            },
            kGenerous);
    };
    ASSERT_TRUE(reaches(second, "from the second")) << client.status().last_error;

    // The second one dies and the first is back: the client moves back to it.
    first.start();
    second.stop();
    ASSERT_TRUE(reaches(first, "from the first")) << client.status().last_error;
    EXPECT_EQ(client.status().connects, 2u);

    // One TLS set-up per client: a list that mixes plain and TLS brokers is refused.
    mqtt_link::client_options mixed;
    mixed.url = first.url();
    mixed.backup_urls = {"mqtts://127.0.0.1:8883"};
    const mqtt_link::client refused(mixed);
    EXPECT_EQ(refused.status().state, mqtt_link::connection_state::failed);
    EXPECT_NE(refused.status().last_error.find("scheme"), std::string::npos);
}

}  // namespace
}  // namespace mqtt_e2e
