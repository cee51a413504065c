#pragma once
// The real server with fake anchors: socat pairs in a folder of the test, the server's serial
// candidates restricted to their host ends, a fake anchor on each far end.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <test_support/socat_pair.hpp>

#include "fake_anchor.hpp"
#include "server_process.hpp"

namespace anchor_e2e {

// The JSON body of an answer.
inline nlohmann::ordered_json json_of(const e2e::http_response& response) {
    return nlohmann::ordered_json::parse(response.body);
}

class anchor_server {
  public:
    // One fake anchor per MAC (12 hexadecimal digits), in port order; then the server, started
    // with the configuration object `config` (the default local set-up when null).
    explicit anchor_server(const std::vector<std::string>& macs,
                           nlohmann::ordered_json config = nullptr);

    e2e::server_process& server() { return *server_; }
    anchor_test::fake_anchor& device(std::size_t index) { return *devices_.at(index); }
    std::string port(std::size_t index) const { return pairs_.at(index)->a(); }
    // "anchor_config.txt" of the server, parsed; null when it does not exist.
    nlohmann::ordered_json saved_anchors() const;
    nlohmann::ordered_json config_file() const;

  private:
    test_support::TempDir folder_;
    std::vector<std::unique_ptr<test_support::SocatPair>> pairs_;
    std::vector<std::unique_ptr<anchor_test::fake_anchor>> devices_;
    std::unique_ptr<e2e::server_process> server_;
};

// Sends report datagrams of the given anchor ids to 127.0.0.1:port until destroyed.
class report_sender {
  public:
    report_sender(int port, std::vector<std::string> anchor_ids);
    ~report_sender();
    report_sender(const report_sender&) = delete;
    report_sender& operator=(const report_sender&) = delete;

  private:
    struct state;
    std::unique_ptr<state> state_;
};

}  // namespace anchor_e2e
