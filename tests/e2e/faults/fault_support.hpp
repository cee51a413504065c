#pragma once
// Helpers of the fault suite: a fake anchor on a socat pty pair that streams reports while its
// direction finding is on, a UDP reporter whose destination port can change, the reading loop's
// per-anchor statistics read back from the server's standard output, and a server run in a
// folder that outlives the process, so that a killed server can be started again on its files.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.hpp"

namespace faults {

using namespace std::chrono_literals;

// The configuration object of a first start: local positioning over UDP on `udp_port`.
nlohmann::ordered_json udp_config(int udp_port);

// "02F1A7910102" as the server shows it: "02:F1:A7:91:01:02".
std::string mac_text(const std::string& twelve_digits);

// A fake anchor on the far end of a pty pair: answers every AT command with "OK" (the MAC query
// with its MAC) and, between "AT+UDFENABLE=1" and "AT+UDFENABLE=0", writes a report line about
// every 10 ms. A port that hangs up leaves it idle until it is destroyed.
class streaming_anchor {
  public:
    // `mac`: 12 hexadecimal digits.
    streaming_anchor(std::string port, std::string mac);
    ~streaming_anchor();
    streaming_anchor(const streaming_anchor&) = delete;
    streaming_anchor& operator=(const streaming_anchor&) = delete;

  private:
    void run();

    std::string port_;
    std::string mac_;
    std::atomic<bool> streaming_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends one report datagram of each anchor id to 127.0.0.1:port() about every 10 ms.
class udp_reporter {
  public:
    udp_reporter(int port, std::vector<std::string> anchor_ids);
    ~udp_reporter();
    udp_reporter(const udp_reporter&) = delete;
    udp_reporter& operator=(const udp_reporter&) = delete;

    void set_port(int port) { port_ = port; }

  private:
    std::atomic<int> port_;
    std::vector<std::string> ids_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The statistics the reading loop prints once a second (a line of MACs separated by tabs, a line
// of their sample counts below it), in the order they appear in `output`.
std::vector<std::map<std::string, int>> statistics(const std::string& output);

// Whether some statistics of `output` give each of `macs` a sample count above zero.
bool all_counted(const std::string& output, const std::vector<std::string>& macs);

// A UDP socket bound to 127.0.0.1 on a free port, kept while the object lives (a port that the
// server cannot bind).
class held_udp_port {
  public:
    held_udp_port();
    ~held_udp_port();
    held_udp_port(const held_udp_port&) = delete;
    held_udp_port& operator=(const held_udp_port&) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// The file's content; nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& file);

}  // namespace faults
