#pragma once
// The server's run-time mode flags: copied from the configuration object at start-up into the
// pipeline's flags and changed (and persisted) by request handlers; the reading loop reads them at
// each use. Beside them the fixed values that the handlers and the pipeline use.

#include <atomic>
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>
#include <thread_safety/mutex.hpp>

namespace app {

inline constexpr int min_number_of_anchors = 4;
inline constexpr const char* ANCHOR_CONFIG_FILE = "anchor_config.txt";
inline constexpr std::chrono::milliseconds ORVANE_SEND_INTERVAL{1500};

// One server's mode flags. Each is read at each use, so a change by a handler takes effect at the
// reading loop's next pass.
class mode_flags {
  public:
    std::atomic<bool> use_pelcor{true};             // "use_pelcor"
    std::atomic<bool> use_orvane{false};            // "use_orvane"
    std::atomic<bool> use_websocket_orvane{false};  // "use_websocket"
    std::atomic<bool> use_udp{false};               // "use_udp"
    std::atomic<int> udp_port{54444};               // "udp_port"
    std::atomic<bool> use_serial{true};             // "use_serial"
    std::atomic<bool> df_logger_on{false};          // "logging"
    // ORVANE_SEND_INTERVAL, or 0 when cloud positions go to a websocket client ("use_websocket").
    std::atomic<std::chrono::milliseconds::rep> orvane_send_interval_ms{
        ORVANE_SEND_INTERVAL.count()};

    // "udp_bind_address": the local IPv4 address the UDP receiver binds to, dotted ("0.0.0.0":
    // every interface). Read from the configuration at start-up; nothing changes it at run time.
    std::string udp_bind_address() const;
    void set_udp_bind_address(std::string address);

  private:
    mutable thread_safety::mutex bind_address_mutex_;
    std::string bind_address_ GUARDED_BY(bind_address_mutex_) = "0.0.0.0";
};

// Copies the flags from the configuration object into `flags` and sets the send interval. Throws
// std::runtime_error naming the key when one is missing or has the wrong type; "udp_port" may be
// a number or a text of decimal digits. "udp_bind_address" must be a text when present (absent:
// "0.0.0.0"); whether it is an address is found out when the receiver binds to it.
void copy_mode_flags(mode_flags& flags, const nlohmann::ordered_json& config);

}  // namespace app
