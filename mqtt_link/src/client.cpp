// The network thread runs libmosquitto's loop (mosquitto_loop_forever, which reconnects with the
// delay set by mosquitto_reconnect_delay_set after a lost connection). The library's own loop
// thread would end for good at a "fatal" error such as a name that does not resolve or a failed
// TLS handshake, and a site's broker may be back a minute later, so our thread starts the loop
// again after the same growing delay. The sender thread feeds the library from the bounded queue
// only while connected and while fewer than max_in_flight messages are under way.
#include "mqtt_link/client.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include "mqtt_link/broker_url.hpp"

namespace mqtt_link {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstRetry = 1s;
constexpr auto kLastRetry = 30s;

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

const char* state_name(connection_state state) {
    switch (state) {
        case connection_state::connecting:
            return "connecting";
        case connection_state::connected:
            return "connected";
        case connection_state::disconnected:
            return "disconnected";
        case connection_state::failed:
            return "failed";
    }
    return "failed";
}

client::client(client_options options, message_handler on_message, event_handler on_event)
    : options_(std::move(options)),
      on_message_(std::move(on_message)),
      on_event_(std::move(on_event)),
      queue_(options_.queue_capacity) {
    init_library();
    try {
        configure();
    } catch (const std::exception& error) {
        set_state(connection_state::failed, error.what());
        return;
    }
    network_ = std::thread([this] { run_network(); });
    sender_ = std::thread([this] { run_sender(); });
}

client::~client() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (sender_.joinable()) sender_.join();
    if (handle_ != nullptr) {
        mosquitto_disconnect(handle_);
        // A broker that stopped reading keeps the disconnect from going out: end the socket.
        if (network_.joinable() && !connected_) {
            const int socket = mosquitto_socket(handle_);
            if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
        }
    }
    if (network_.joinable()) {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (connected_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
        }
        if (connected_ && handle_ != nullptr) {
            const int socket = mosquitto_socket(handle_);
            if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
        }
        network_.join();
    }
    if (handle_ != nullptr) mosquitto_destroy(handle_);
}

void client::configure() {
    std::string error;
    const auto url = parse_broker_url(options_.url, &error);
    if (!url) throw std::runtime_error(error);
    host_ = url->host;
    port_ = url->port;

    const char* id = options_.client_id.empty() ? nullptr : options_.client_id.c_str();
    handle_ = mosquitto_new(id, true, this);
    if (handle_ == nullptr) throw std::runtime_error("cannot make an MQTT client");
    mosquitto_int_option(
        handle_, MOSQ_OPT_PROTOCOL_VERSION,
        options_.protocol == protocol_version::v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    const auto check = [](int code, const std::string& what) {
        if (code != MOSQ_ERR_SUCCESS) {
            throw std::runtime_error(what + ": " + mosquitto_strerror(code));
        }
    };
    if (url->tls) {
        const char* ca = options_.tls_ca_file.empty() ? nullptr : options_.tls_ca_file.c_str();
        const char* ca_path = ca == nullptr ? "/etc/ssl/certs" : nullptr;
        const char* cert =
            options_.tls_cert_file.empty() ? nullptr : options_.tls_cert_file.c_str();
        const char* key = options_.tls_key_file.empty() ? nullptr : options_.tls_key_file.c_str();
        check(mosquitto_tls_set(handle_, ca, ca_path, cert, key, nullptr),
              "TLS set-up failed (tls_ca_file '" + options_.tls_ca_file + "')");
    }
    if (options_.login) {
        check(mosquitto_username_pw_set(
                  handle_, options_.login->username.c_str(),
                  options_.login->password ? options_.login->password->c_str() : nullptr),
              "cannot set the broker credentials");
    }
    if (options_.will) {
        const auto& will = *options_.will;
        check(mosquitto_will_set(handle_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                 will.payload.data(), will.qos, will.retain),
              "cannot set the last will");
    }
    mosquitto_reconnect_delay_set(handle_, static_cast<unsigned>(kFirstRetry.count()),
                                  static_cast<unsigned>(kLastRetry.count()), true);
    mosquitto_connect_v5_callback_set(
        handle_, [](mosquitto*, void* self, int code, int, const mosquitto_property*) {
            static_cast<client*>(self)->on_connect(code);
        });
    mosquitto_disconnect_v5_callback_set(
        handle_, [](mosquitto*, void* self, int code, const mosquitto_property*) {
            static_cast<client*>(self)->on_disconnect(code);
        });
    mosquitto_publish_callback_set(
        handle_, [](mosquitto*, void* self, int) { static_cast<client*>(self)->on_published(); });
    mosquitto_message_callback_set(
        handle_, [](mosquitto*, void* self, const mosquitto_message* received) {
            static_cast<client*>(self)->on_message(received->topic, received->payload,
                                                   received->payloadlen);
        });
    set_state(connection_state::connecting, "connecting to " + host_ + ":" + std::to_string(port_));
}

bool client::wait_for_retry(std::chrono::seconds delay) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, delay, [this] { return stopping_; });
}

void client::run_network() {
    auto delay = std::chrono::seconds(kFirstRetry);
    bool first = true;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        const int code =
            first ? mosquitto_connect(handle_, host_.c_str(), port_, options_.keepalive_seconds)
                  : mosquitto_reconnect(handle_);
        first = false;
        if (code == MOSQ_ERR_SUCCESS) {
            const int ended = mosquitto_loop_forever(handle_, 100, 1);
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
            }
            if (ended != MOSQ_ERR_SUCCESS) {
                set_state(connection_state::disconnected,
                          std::string("connection ended: ") + mosquitto_strerror(ended));
            }
        } else {
            const std::string reason = code == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                                              : mosquitto_strerror(code);
            set_state(connection_state::disconnected,
                      "cannot connect to " + host_ + ":" + std::to_string(port_) + ": " + reason);
        }
        if (!wait_for_retry(delay)) return;
        delay = std::min<std::chrono::seconds>(delay * 2, kLastRetry);
    }
}

void client::run_sender() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, 100ms, [this] {
                return stopping_ ||
                       (connected_ && in_flight_ < options_.max_in_flight && queue_.size() > 0);
            });
            if (stopping_) return;
            if (!connected_ || in_flight_ >= options_.max_in_flight) continue;
        }
        while (auto item = queue_.pop()) {
            const int code = mosquitto_publish(handle_, nullptr, item->topic.c_str(),
                                               static_cast<int>(item->payload.size()),
                                               item->payload.data(), item->qos, item->retain);
            std::lock_guard lock(mutex_);
            if (code == MOSQ_ERR_SUCCESS) {
                ++in_flight_;
                ++status_.published;
            } else if (code == MOSQ_ERR_NO_CONN || code == MOSQ_ERR_CONN_LOST) {
                // Goes out after the reconnect unless newer messages push it out meanwhile.
                queue_.push(std::move(*item));
                break;
            } else {
                ++status_.dropped;
                status_.last_error = std::string("publish to '") + item->topic +
                                     "' failed: " + mosquitto_strerror(code);
            }
            if (stopping_ || in_flight_ >= options_.max_in_flight) break;
        }
    }
}

void client::publish(message item) {
    queue_.push(std::move(item));
    wake_.notify_all();
}

client_status client::status() const {
    std::lock_guard lock(mutex_);
    client_status copy = status_;
    copy.dropped += queue_.dropped();
    copy.queued = queue_.size();
    return copy;
}

void client::set_state(connection_state state, const std::string& description) {
    {
        std::lock_guard lock(mutex_);
        status_.state = state;
        if (state == connection_state::connected) {
            ++status_.connects;
        } else if (state != connection_state::connecting) {
            status_.last_error = description;
        }
    }
    if (on_event_) on_event_(state, description);
}

void client::on_connect(int code) {
    if (code != 0) {
        const char* reason = options_.protocol == protocol_version::v5
                                 ? mosquitto_reason_string(code)
                                 : mosquitto_connack_string(code);
        set_state(connection_state::disconnected,
                  "broker " + host_ + ":" + std::to_string(port_) + " refused: " + reason);
        return;
    }
    for (const auto& filter : options_.subscriptions) {
        mosquitto_subscribe(handle_, nullptr, filter.c_str(), 1);
    }
    {
        std::lock_guard lock(mutex_);
        // Whatever QoS 0 message the library held when the last connection ended is gone.
        in_flight_ = 0;
    }
    connected_ = true;
    set_state(connection_state::connected, "connected to " + host_ + ":" + std::to_string(port_));
    wake_.notify_all();
}

void client::on_disconnect(int code) {
    const bool was_connected = connected_.exchange(false);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
    }
    if (!was_connected) return;
    set_state(
        connection_state::disconnected,
        code == 0 ? "disconnected" : std::string("connection lost: ") + mosquitto_strerror(code));
}

void client::on_published() {
    {
        std::lock_guard lock(mutex_);
        if (in_flight_ > 0) --in_flight_;
    }
    wake_.notify_all();
}

void client::on_message(const char* topic, const void* payload, int length) {
    if (!on_message_ || topic == nullptr) return;
    on_message_(topic, std::string_view(static_cast<const char*>(payload),
                                        static_cast<std::size_t>(std::max(length, 0))));
}

}  // namespace mqtt_link
