#pragma once
// One connection to an MQTT broker (MQTT 3.1.1 or 5, plain or TLS) on libmosquitto. It connects
// and reconnects by itself with a growing delay (1 s up to 30 s), never waiting on the network in
// a blocking call: a broker that does not complete the TCP connection or answer CONNECT within
// `connect_timeout` is given up on and tried again later. It publishes from a bounded outgoing
// queue on a thread of its own, so publish() never waits on the broker, and subscribes again
// after each reconnect. The will is set with every connect. Credentials never leave it, and go
// only to the host they are tied to. With backup brokers, a connect that fails moves on to the
// next broker of the list (the last wraps to the first); a connection that ends is tried again
// on the same broker first.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <thread_safety/mutex.hpp>

#include "mqtt_link/credentials.hpp"
#include "mqtt_link/outgoing_queue.hpp"

struct mosquitto;

namespace mqtt_link {

enum class protocol_version { v3_1_1, v5 };

struct client_options {
    std::string url;  // "mqtt://host:port" or "mqtts://host:port"
    // Brokers tried in turn after `url` when one cannot be reached; the same scheme as `url`.
    std::vector<std::string> backup_urls;
    std::string client_id;  // empty: one made up by the library (unique per connection)
    protocol_version protocol = protocol_version::v3_1_1;
    // TLS (mqtts:// only): the CA file to check the broker with (empty: the system's CAs), and an
    // optional client certificate with its key.
    std::string tls_ca_file;
    std::string tls_cert_file;
    std::string tls_key_file;
    std::optional<credentials> login;
    std::optional<message> will;
    // Topic filters subscribed with QoS 1 after each connect.
    std::vector<std::string> subscriptions;
    std::size_t queue_capacity = 1000;  // messages per QoS level
    // Messages handed to the library and not yet written (QoS 0) or acknowledged (QoS 1, 2);
    // the rest wait in the bounded queue, so a broker that stops reading costs bounded memory.
    std::size_t max_in_flight = 100;
    int keepalive_seconds = 10;
    // From the start of a connect to the broker's answer (CONNACK).
    std::chrono::milliseconds connect_timeout{10000};
    // With MQTT 5: the largest packet the broker may send this client (the Maximum Packet Size
    // of CONNECT); the broker drops larger messages instead of delivering them. 0: no limit.
    // MQTT 3.1.1 has no such limit: there the broker's own limit is the only one.
    std::uint32_t max_incoming_packet = 64 * 1024;
};

enum class connection_state { connecting, connected, disconnected, failed };
const char* state_name(connection_state state);

struct client_status {
    connection_state state = connection_state::connecting;
    // Why the last connect failed or the connection ended; empty while none did.
    std::string last_error;
    std::uint64_t published = 0;  // messages handed to the broker connection
    std::uint64_t dropped = 0;    // messages dropped because the queue was full
    std::size_t queued = 0;
    std::uint64_t connects = 0;  // successful connections so far
};

class client {
  public:
    // Called on the client's network thread; each must return quickly.
    using message_handler = std::function<void(std::string_view topic, std::string_view payload)>;
    // A state change with its description ("connected to ...", the failure), for the log.
    using event_handler = std::function<void(connection_state, const std::string& description)>;

    // Starts connecting. An options error (a malformed URL, a TLS file that cannot be used)
    // leaves the client in the failed state with the reason, and it never connects.
    explicit client(client_options options, message_handler on_message = {},
                    event_handler on_event = {});
    // Disconnects cleanly (the broker then drops the will) and ends both threads.
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Queues `item` for the broker; never waits.
    void publish(message item);
    client_status status() const;

  private:
    void configure();
    void limit_incoming_packets();
    void run_network();
    // One connection from connect to its end; false when the client is stopping. `fresh`: a
    // first connect to the current broker, not a reconnect.
    bool run_connection(bool fresh);
    void say_goodbye();
    void run_sender();
    bool stopping() const;
    void set_state(connection_state state, const std::string& description);
    void on_connect(int code);
    void on_disconnect(int code);
    void on_published();
    void on_message(const char* topic, const void* payload, int length);
    bool wait_for_retry(std::chrono::seconds delay);
    std::string broker_name() const;

    const client_options options_;
    const message_handler on_message_;
    const event_handler on_event_;
    // The brokers in the order tried; the network thread's alone after configure().
    struct broker {
        std::string host;
        int port = 0;
    };
    std::vector<broker> brokers_;
    std::size_t current_ = 0;
    std::string host_;
    int port_ = 0;
    ::mosquitto* handle_ = nullptr;
    outgoing_queue queue_;

    mutable thread_safety::mutex mutex_;
    thread_safety::condition_variable wake_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    client_status status_ GUARDED_BY(mutex_);
    std::size_t in_flight_ GUARDED_BY(mutex_) = 0;
    std::atomic<bool> connected_{false};
    // Set by the network thread when the broker answered CONNECT, refused or not.
    std::atomic<bool> answered_{false};

    std::thread network_;
    std::thread sender_;
};

}  // namespace mqtt_link
