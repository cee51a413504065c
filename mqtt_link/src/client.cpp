// The network thread runs its own loop around mosquitto_loop with the connects made by
// mosquitto_connect_async and mosquitto_reconnect_async: the library's blocking connect (also
// used by mosquitto_loop_forever to reconnect) would hold the thread, and so whoever ends the
// client, for as long as the kernel retries a broker that drops the connection attempt (about two
// minutes). So no call of ours waits on the network longer than one pass of the loop (100 ms),
// and a connect that is not answered within the time-out is given up and tried again after the
// growing delay. The sender thread feeds the library from the bounded queue only while connected
// and while fewer than max_in_flight messages are under way; the library is told that it is used
// from several threads (mosquitto_threaded_set), so a publish only queues the packet and the
// network thread alone writes to the socket.
#include "mqtt_link/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include "mqtt_link/broker_url.hpp"
#include "tls_files.hpp"

namespace mqtt_link {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstRetry = 1s;
constexpr auto kLastRetry = 30s;
constexpr int kLoopMilliseconds = 100;
constexpr auto kGoodbyeTime = 2s;

void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Whether the library's socket has completed its TCP connection.
bool tcp_connected(::mosquitto* handle) {
    const int socket = mosquitto_socket(handle);
    if (socket < 0) return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

std::string seconds_text(std::chrono::milliseconds time) {
    const auto tenths = (time.count() + 50) / 100;
    return std::to_string(tenths / 10) +
           (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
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
        thread_safety::mutex_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (sender_.joinable()) sender_.join();
    // The network thread notices within one pass of its loop and says goodbye within
    // kGoodbyeTime.
    if (network_.joinable()) network_.join();
    if (handle_ != nullptr) mosquitto_destroy(handle_);
}

std::string client::broker_name() const {
    return host_ + ":" + std::to_string(port_);
}

void client::configure() {
    std::string error;
    const auto url = parse_broker_url(options_.url, &error);
    if (!url) throw std::runtime_error(error);
    brokers_.push_back({url->host, url->port});
    for (const auto& text : options_.backup_urls) {
        const auto backup = parse_broker_url(text, &error);
        if (!backup) throw std::runtime_error("backup broker: " + error);
        // One handle, one TLS set-up: a list cannot mix plain and TLS brokers.
        if (backup->tls != url->tls) {
            throw std::runtime_error("backup broker " + backup->host + ":" +
                                     std::to_string(backup->port) +
                                     " does not use the scheme of the first broker");
        }
        brokers_.push_back({backup->host, backup->port});
    }
    host_ = brokers_.front().host;
    port_ = brokers_.front().port;
    if (options_.login) {
        for (const auto& candidate : brokers_) {
            if (const auto refusal = credentials_refusal(*options_.login, candidate.host)) {
                throw std::runtime_error(*refusal);
            }
        }
    }

    const char* id = options_.client_id.empty() ? nullptr : options_.client_id.c_str();
    handle_ = mosquitto_new(id, true, this);
    if (handle_ == nullptr) throw std::runtime_error("cannot make an MQTT client");
    // The sender thread publishes while the network thread runs the loop.
    mosquitto_threaded_set(handle_, true);
    mosquitto_int_option(
        handle_, MOSQ_OPT_PROTOCOL_VERSION,
        options_.protocol == protocol_version::v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    const auto check = [](int code, const std::string& what) {
        if (code != MOSQ_ERR_SUCCESS) {
            throw std::runtime_error(what + ": " + mosquitto_strerror(code));
        }
    };
    // Before TLS, the credentials and the will: see limit_incoming_packets.
    if (options_.protocol == protocol_version::v5) limit_incoming_packets();
    if (url->tls) {
        const char* ca = options_.tls_ca_file.empty() ? nullptr : options_.tls_ca_file.c_str();
        const char* ca_path = ca == nullptr ? "/etc/ssl/certs" : nullptr;
        const char* cert =
            options_.tls_cert_file.empty() ? nullptr : options_.tls_cert_file.c_str();
        const char* key = options_.tls_key_file.empty() ? nullptr : options_.tls_key_file.c_str();
        // One message whether a file is missing or unusable: the settings must not tell which
        // files exist on this machine.
        if (!tls_files_usable(options_.tls_ca_file, options_.tls_cert_file,
                              options_.tls_key_file) ||
            mosquitto_tls_set(handle_, ca, ca_path, cert, key, nullptr) != MOSQ_ERR_SUCCESS) {
            throw std::runtime_error(
                "TLS set-up failed: the CA, certificate or key file cannot be used (tls_ca_file '" +
                options_.tls_ca_file + "')");
        }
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
    set_state(connection_state::connecting, "connecting to " + broker_name());
}

// The library takes CONNECT properties only in its blocking connect, and keeps them for every
// later connect, the asynchronous ones included. So the properties go in with a blocking connect
// to a listener of our own on the loopback address, which the kernel completes at once; nothing
// is read there, and neither credentials nor a will are set yet. The first real connect follows.
void client::limit_incoming_packets() {
    if (options_.max_incoming_packet == 0) return;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw std::runtime_error("cannot limit the broker's packets: no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool listening =
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(listener, 1) == 0 &&
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    int code = MOSQ_ERR_ERRNO;
    if (listening) {
        mosquitto_property* properties = nullptr;
        code = mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                            options_.max_incoming_packet);
        if (code == MOSQ_ERR_SUCCESS) {
            code = mosquitto_connect_bind_v5(handle_, "127.0.0.1", ntohs(address.sin_port),
                                             options_.keepalive_seconds, nullptr, properties);
        }
        mosquitto_property_free_all(&properties);
    }
    ::close(listener);
    if (code != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error(std::string("cannot limit the broker's packets: ") +
                                 mosquitto_strerror(code));
    }
}

bool client::stopping() const {
    thread_safety::mutex_lock lock(mutex_);
    return stopping_;
}

bool client::wait_for_retry(std::chrono::seconds delay) {
    const auto deadline = std::chrono::steady_clock::now() + delay;
    thread_safety::mutex_lock lock(mutex_);
    while (!stopping_) {
        if (wake_.wait_until(mutex_, deadline) == std::cv_status::timeout) break;
    }
    return !stopping_;
}

void client::run_network() {
    auto delay = std::chrono::seconds(kFirstRetry);
    bool fresh = true;
    for (;;) {
        const auto connects_before = status().connects;
        if (!run_connection(fresh)) return;
        fresh = false;
        bool grow = true;
        if (status().connects != connects_before) {
            // A connection that worked and ended: the same broker is tried again first.
            delay = kFirstRetry;
        } else if (brokers_.size() > 1) {
            // Unreachable: the next broker; the delay grows once the whole list failed.
            current_ = (current_ + 1) % brokers_.size();
            host_ = brokers_[current_].host;
            port_ = brokers_[current_].port;
            fresh = true;
            grow = current_ == 0;
        }
        if (!wait_for_retry(delay)) return;
        if (grow) delay = std::min<std::chrono::seconds>(delay * 2, kLastRetry);
    }
}

bool client::run_connection(bool fresh) {
    answered_ = false;
    errno = 0;
    const int code =
        fresh ? mosquitto_connect_async(handle_, host_.c_str(), port_, options_.keepalive_seconds)
              : mosquitto_reconnect_async(handle_);
    if (code != MOSQ_ERR_SUCCESS) {
        const std::string reason =
            code == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : mosquitto_strerror(code);
        set_state(connection_state::disconnected,
                  "cannot connect to " + broker_name() + ": " + reason);
        return !stopping();
    }
    const auto deadline = std::chrono::steady_clock::now() + options_.connect_timeout;
    for (;;) {
        if (stopping()) {
            say_goodbye();
            return false;
        }
        errno = 0;
        const int ended = mosquitto_loop(handle_, kLoopMilliseconds, 1);
        if (ended != MOSQ_ERR_SUCCESS) {
            // A refusal and a lost connection were reported by the callbacks.
            if (!answered_) {
                const std::string reason = ended == MOSQ_ERR_ERRNO && errno != 0
                                               ? std::string(std::strerror(errno))
                                               : mosquitto_strerror(ended);
                set_state(connection_state::disconnected,
                          "cannot connect to " + broker_name() + ": " + reason);
            }
            return !stopping();
        }
        if (answered_ && !connected_) return !stopping();  // refused, and said so
        if (!answered_ && std::chrono::steady_clock::now() >= deadline) {
            const std::string waited = seconds_text(options_.connect_timeout);
            set_state(connection_state::disconnected,
                      tcp_connected(handle_)
                          ? "broker " + broker_name() +
                                " took the connection but did not answer CONNECT within " + waited
                          : "cannot connect to " + broker_name() + ": no answer within " + waited);
            // The next connect closes the library's socket.
            return !stopping();
        }
    }
}

// A clean disconnect makes the broker drop the will; a broker that stopped reading keeps it from
// going out, which costs kGoodbyeTime at most.
void client::say_goodbye() {
    if (!connected_) return;
    mosquitto_disconnect(handle_);
    const auto deadline = std::chrono::steady_clock::now() + kGoodbyeTime;
    while (connected_ && std::chrono::steady_clock::now() < deadline) {
        if (mosquitto_loop(handle_, kLoopMilliseconds, 1) != MOSQ_ERR_SUCCESS) break;
    }
    connected_ = false;
}

void client::run_sender() {
    for (;;) {
        {
            thread_safety::mutex_lock lock(mutex_);
            const auto wait_end = std::chrono::steady_clock::now() + 100ms;
            while (!stopping_ &&
                   !(connected_ && in_flight_ < options_.max_in_flight && queue_.size() > 0)) {
                if (wake_.wait_until(mutex_, wait_end) == std::cv_status::timeout) break;
            }
            if (stopping_) return;
            if (!connected_ || in_flight_ >= options_.max_in_flight) continue;
        }
        while (auto item = queue_.pop()) {
            const int code = mosquitto_publish(handle_, nullptr, item->topic.c_str(),
                                               static_cast<int>(item->payload.size()),
                                               item->payload.data(), item->qos, item->retain);
            thread_safety::mutex_lock lock(mutex_);
            if (code == MOSQ_ERR_SUCCESS) {
                ++in_flight_;
                ++status_.published;
            } else if (code == MOSQ_ERR_NO_CONN || code == MOSQ_ERR_CONN_LOST) {
                // Goes out after the reconnect unless newer messages push it out meanwhile.
                queue_.push(std::move(*item));
                break;
            } else {
                // The topic is left out: it may carry outside text.
                ++status_.dropped;
                status_.last_error =
                    std::string("a message could not be published: ") + mosquitto_strerror(code);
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
    thread_safety::mutex_lock lock(mutex_);
    client_status copy = status_;
    copy.dropped += queue_.dropped();
    copy.queued = queue_.size();
    return copy;
}

void client::set_state(connection_state state, const std::string& description) {
    {
        thread_safety::mutex_lock lock(mutex_);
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
    answered_ = true;
    if (code != 0) {
        const char* reason = options_.protocol == protocol_version::v5
                                 ? mosquitto_reason_string(code)
                                 : mosquitto_connack_string(code);
        set_state(connection_state::disconnected,
                  "broker " + broker_name() + " refused: " + reason);
        return;
    }
    for (const auto& filter : options_.subscriptions) {
        mosquitto_subscribe(handle_, nullptr, filter.c_str(), 1);
    }
    {
        thread_safety::mutex_lock lock(mutex_);
        // Whatever QoS 0 message the library held when the last connection ended is gone.
        in_flight_ = 0;
    }
    connected_ = true;
    set_state(connection_state::connected, "connected to " + broker_name());
    wake_.notify_all();
}

void client::on_disconnect(int code) {
    const bool was_connected = connected_.exchange(false);
    if (stopping() || !was_connected) return;
    set_state(
        connection_state::disconnected,
        code == 0 ? "disconnected" : std::string("connection lost: ") + mosquitto_strerror(code));
}

void client::on_published() {
    {
        thread_safety::mutex_lock lock(mutex_);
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
