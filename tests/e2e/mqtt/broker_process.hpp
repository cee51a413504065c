#pragma once
// A real Mosquitto broker for the tests: its own folder and configuration file, a free port on
// 127.0.0.1, stopped and started again by the test. And Mosquitto's own command-line clients, to
// check what reached the broker with a client other than the server's.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace mqtt_e2e {

class broker_process {
  public:
    // `extra_config`: more lines of mosquitto.conf (listener options, password file, TLS).
    // The listener line is written first, on `port` (a free one when 0).
    explicit broker_process(std::string extra_config = "", std::uint16_t port = 0);
    ~broker_process();
    broker_process(const broker_process&) = delete;
    broker_process& operator=(const broker_process&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const;
    const std::filesystem::path& folder() const { return folder_; }

    void stop();
    // Starts again on the same port and configuration; throws when it does not listen in time.
    void start();
    std::string log() const;

  private:
    std::filesystem::path folder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// Runs a program with arguments and returns its standard output (standard error folded in).
std::string run_program(const std::vector<std::string>& arguments);

// `count` messages of `topic` as "topic payload" lines, waiting at most `timeout`.
std::vector<std::string> subscribe(std::uint16_t port, const std::string& topic, int count,
                                   std::chrono::seconds timeout,
                                   const std::vector<std::string>& extra = {});

// The retained message of `topic` ("" when none comes within a few seconds).
std::string retained(std::uint16_t port, const std::string& topic);

void publish(std::uint16_t port, const std::string& topic, const std::string& payload);

}  // namespace mqtt_e2e
