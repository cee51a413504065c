#include "streaming_server.hpp"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ws_e2e {
namespace {

using nlohmann::json;

using anchorsim_e2e::kDemoPlanAnchors;

void expect_success(const e2e::http_response& answer, const char* what) {
    if (answer.status != 200 || !answer.json().value("success", false)) {
        throw std::runtime_error(std::string(what) + " failed: " + answer.body);
    }
}

}  // namespace

streaming_server::streaming_server() : server_(std::make_unique<e2e::server_process>()) {
    const int udp_port = e2e::free_udp_port();
    expect_success(server_->post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump()),
                   "/api/udp");
    simulator_ = std::make_unique<anchorsim_e2e::AnchorsimProcess>(
        server_->folder() / "anchorsim",
        std::vector<std::string>{"UDP", std::to_string(udp_port), "--host", "127.0.0.1"});
    const auto scan = server_->get("/api/rescan");
    expect_success(scan, "/api/rescan");
    if (scan.json()["anchors"].size() != std::size(kDemoPlanAnchors)) {
        throw std::runtime_error("the scan found other anchors: " + scan.body);
    }
    for (const auto& a : kDemoPlanAnchors) {
        const auto answer =
            server_->post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
        if (answer.status != 200) throw std::runtime_error("/api/anchor failed: " + answer.body);
    }
}

process_memory memory_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    process_memory memory;
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        std::size_t kib = 0;
        fields >> key >> kib;
        if (key == "VmRSS:") memory.resident = kib * 1024;
        if (key == "VmHWM:") memory.peak = kib * 1024;
    }
    return memory;
}

namespace {

// The inodes of the process's sockets ("socket:[inode]" links in /proc/<pid>/fd).
std::set<std::string> socket_inodes(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::set<std::string> inodes;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return inodes;
    while (const dirent* entry = ::readdir(directory)) {
        char target[PATH_MAX];
        const std::string link = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        const std::string_view name(target, static_cast<std::size_t>(length));
        if (name.rfind("socket:[", 0) == 0 && name.back() == ']') {
            inodes.emplace(name.substr(8, name.size() - 9));
        }
    }
    ::closedir(directory);
    return inodes;
}

}  // namespace

std::size_t connection_count(pid_t pid, std::uint16_t port, std::uint16_t peer_port) {
    const auto inodes = socket_inodes(pid);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    std::size_t count = 0;
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        const auto colon = local.find(':');
        if (colon == std::string::npos || state == "0A") continue;  // 0A: listening
        if (std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
        const auto peer_colon = remote.find(':');
        if (peer_port != 0 &&
            (peer_colon == std::string::npos ||
             std::stoul(remote.substr(peer_colon + 1), nullptr, 16) != peer_port)) {
            continue;
        }
        if (inodes.count(inode) != 0) ++count;
    }
    return count;
}

bool receives(e2e::ws_client& client, int count, std::chrono::milliseconds timeout) {
    for (int i = 0; i < count; ++i) {
        if (!client.read_text(timeout)) return false;
    }
    return true;
}

double message_rate(e2e::ws_client& client, std::chrono::milliseconds window) {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + window;
    int count = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !client.read_text(left)) break;
        ++count;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return count / took.count();
}

void report_figure(const std::string& name, const std::string& value) {
    ::testing::Test::RecordProperty(name, value);
    std::cout << "figure " << name << " = " << value << std::endl;
}

}  // namespace ws_e2e
