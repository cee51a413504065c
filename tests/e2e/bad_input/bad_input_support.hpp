#pragma once
// Helpers of the bad-input tests: a server with a saved anchor file and no serial ports, raw
// requests that an HTTP client library will not send, and the check that runs a table of refused
// requests: each gets its documented JSON answer, "config.json" and "anchor_config.txt" keep their
// bytes, and the server still answers afterwards.

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <test_support/temp_dir.hpp>

#include "server_process.hpp"

namespace bad_input {

// Says in the test output how many bad inputs a table tried.
inline void report_count(const char* group, int count) {
    std::cout << "bad inputs tried (" << group << "): " << count << std::endl;
}

// A saved anchor configuration for a port that does not exist: the server only reads it.
inline constexpr const char* kSavedAnchors =
    R"([["/nonexistent/ttyACM7", "02:F1:A7:0A:0B:0C", {"x": 1.0, "y": 2.0, "z": 2.5}]])";

// One route of the server with the one method it takes.
struct route {
    std::string method;
    std::string path;
};

// Every HTTP endpoint and websocket of the server.
const std::vector<route>& server_routes();

struct mode_settings {
    bool cloud = false;
    // "kivotra_url" and "kivotra_service_url"; empty: every cloud call fails at once.
    std::string cloud_url;
    std::map<std::string, std::string> environment;
    // Further keys of "config.json" ("trusted_proxies", ...).
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
};

// A server in its own folder, in local or cloud mode, with "anchor_config.txt" in place.
class guarded_server {
  public:
    explicit guarded_server(mode_settings mode = {});
    e2e::server_process& server() { return *server_; }

  private:
    test_support::TempDir scratch_;
    std::unique_ptr<e2e::server_process> server_;
};

// An answer read off a raw connection; `answered` is false when the connection closed without
// one.
struct raw_answer {
    bool answered = false;
    long status = 0;
    std::string content_type;
    std::string cache_control;
    std::string body;
};

// Sends `head` and then `body_chunks` on a fresh connection to 127.0.0.1:port and reads one answer.
// With `source`, the connection comes from that local address ("127.0.0.2").
raw_answer send_raw(std::uint16_t port, const std::string& head,
                    const std::vector<std::string>& body_chunks = {},
                    const std::optional<std::string>& source = std::nullopt);

// A request line and headers for 127.0.0.1 ("Host" added), ending with the blank line.
std::string request_head(const std::string& method, const std::string& target,
                         const std::vector<std::string>& headers = {});

// One refused request and the answer it must get: `status` and a JSON object with "success"
// false whose `key` holds `text` (a `text` ending in "*" gives only the start).
struct refusal {
    std::string what;
    e2e::http_request request;
    long status = 200;
    std::string key = "message";
    std::string text;
    // Sent as these bytes on a raw connection instead of `request`.
    std::optional<std::string> raw_head;
    std::vector<std::string> raw_body;
};

// Runs every refusal against the server and checks its answer, the two files after each and a
// GET "/time" after the table. Returns the number of requests sent.
int expect_refusals(const e2e::server_process& server, const std::vector<refusal>& table);

// The content of a file; nothing when it does not exist.
std::optional<std::string> file_content(const std::filesystem::path& file);

}  // namespace bad_input
