#pragma once
// The real `server` program for end-to-end tests: started in a temporary working folder laid out
// like a source tree (a copy of floor_plans/, the user-interface folder public/), on a free port
// of its own (AOA_SERVER_PORT), with its standard output and error kept in files. Several can run
// at once. The process is killed and the folder removed at destruction.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.hpp"

namespace e2e {

// A complete "config.json" for the serial link in local mode on the 6 m demo plan, logging off;
// suites change the keys they test.
nlohmann::ordered_json serial_link_config();

inline constexpr std::chrono::milliseconds kStartTimeout{30000};
inline constexpr std::chrono::milliseconds kExitTimeout{30000};

// Polls `condition` until it holds or `timeout` passes; true when it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A TCP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_port();
// A UDP port on 127.0.0.1 that was free a moment ago.
std::uint16_t free_udp_port();

struct server_options {
    // The user-interface folder: a link to the repository's public/, or an empty folder.
    bool with_index_html = true;
    // Written as "config.json" before the start, when set.
    std::optional<std::string> config_json;
    // Extra environment (AOA_SERVER_PORT is set by the harness unless given here).
    std::map<std::string, std::string> environment;
    // Wait until the server answers before the constructor returns.
    bool wait_until_serving = true;
    // The program to start instead of the build's own `server` (for example another build's).
    std::optional<std::filesystem::path> program;
    // Command-line arguments after the program name.
    std::vector<std::string> arguments{};
    // Lay out the working folder like a source tree (floor_plans/, public/, config.json); when
    // false it stays empty, for a server that takes its folders from its options.
    bool lay_out_folder = true;
    // The server is killed when the thread that started it ends (the benchmark programs, which a
    // time-out or Ctrl-C may end before their destructors run: an orphaned server would keep
    // running, and keep what it inherited, such as the lock a measurement is run under). Only for
    // servers started on a thread that outlives them.
    bool ends_with_parent = false;
};

class server_process {
  public:
    explicit server_process(server_options options = {});
    ~server_process();
    server_process(const server_process&) = delete;
    server_process& operator=(const server_process&) = delete;

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The server's working folder (holds config.json, df_log.json, floor_plans/, public/).
    const std::filesystem::path& folder() const { return work_; }

    // What the server wrote so far to standard error (its console log) and standard output.
    std::string log() const;
    // How many times the process has started, by its log: a restart adds one.
    int starts() const;
    std::string output() const;

    // True once GET /time answers.
    bool answers() const;
    bool wait_until_serving(std::chrono::milliseconds timeout = kStartTimeout) const;

    // The exit status (0..255), or 128 + signal for a killed process; nothing on time-out.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = kExitTimeout);
    bool running();
    void send_signal(int signal) const;

    http_response get(const std::string& path, std::vector<std::string> headers = {}) const {
        return e2e::get(port_, path, std::move(headers));
    }
    http_response post_json(const std::string& path, const std::string& body,
                            std::vector<std::string> headers = {}) const {
        return e2e::post_json(port_, path, body, std::move(headers));
    }
    http_response send(const http_request& request) const { return e2e::send(port_, request); }

    // Starts the program again in the same folder, on its files as the previous run left them,
    // once that run has ended (exited, or killed with send_signal and reaped by wait_for_exit);
    // waits as the constructor does and throws std::runtime_error when it does not start.
    void start_again();

  private:
    void start();
    void spawn();

    server_options options_;
    std::filesystem::path root_;
    std::filesystem::path work_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
    std::size_t log_start_ = 0;  // where this start's lines begin in the log
};

}  // namespace e2e
