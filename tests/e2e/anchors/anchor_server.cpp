#include "anchor_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "loopback_socket.hpp"

namespace anchor_e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

ordered_json read_json(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return nullptr;
    return ordered_json::parse(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

}  // namespace

anchor_server::anchor_server(const std::vector<std::string>& macs, ordered_json config) {
    for (const auto& mac : macs) {
        pairs_.push_back(std::make_unique<test_support::SocatPair>(
            folder_.path(), "ttyAnchor" + std::to_string(pairs_.size())));
        devices_.push_back(std::make_unique<anchor_test::fake_anchor>(pairs_.back()->b(), mac));
    }
    e2e::server_options options;
    options.config_json = (config.is_null() ? e2e::serial_link_config() : config).dump();
    options.environment["AOA_SERIAL_PORTS"] = (folder_.path() / "ttyAnchor*a").string();
    server_ = std::make_unique<e2e::server_process>(options);
}

ordered_json anchor_server::saved_anchors() const {
    return read_json(server_->folder() / "anchor_config.txt");
}

ordered_json anchor_server::config_file() const {
    return read_json(server_->folder() / "config.json");
}

struct report_sender::state {
    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

report_sender::report_sender(int port, std::vector<std::string> anchor_ids)
    : state_(std::make_unique<state>()) {
    state_->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    state_->thread = std::thread(
        [s = state_.get(), to = e2e::loopback_address(port), ids = std::move(anchor_ids)] {
            while (!s->stop) {
                for (const auto& id : ids) {
                    const std::string line = anchor_test::report_line(id);
                    ::sendto(s->fd, line.data(), line.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
                }
                std::this_thread::sleep_for(20ms);
            }
        });
}

report_sender::~report_sender() {
    state_->stop = true;
    state_->thread.join();
    ::close(state_->fd);
}

}  // namespace anchor_e2e
