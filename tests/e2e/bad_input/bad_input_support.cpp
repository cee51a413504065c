#include "bad_input_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "loopback_socket.hpp"

namespace bad_input {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string config_json(const mode_settings& mode) {
    nlohmann::ordered_json config{{"current_floor_plan", "floor_plans/floor_plan_demo_6x6.png"},
                                  {"floor_plan_size_x", 6.0},
                                  {"floor_plan_size_y", 6.0},
                                  {"use_orvane", mode.cloud},
                                  {"use_pelcor", !mode.cloud},
                                  {"use_udp", false},
                                  {"use_serial", true},
                                  {"logging", false},
                                  {"udp_port", 54444},
                                  {"use_websocket", false},
                                  {"kivotra_url", mode.cloud_url},
                                  {"kivotra_service_url", mode.cloud_url}};
    config.update(mode.settings);
    return config.dump();
}

// A TCP socket bound to the local address `source`.
int socket_from(const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind to " + source);
    }
    return fd;
}

// A connected TCP socket to 127.0.0.1:port (from `source` when given) with generous send and
// receive time-outs.
int connect_to(std::uint16_t port, const std::optional<std::string>& source = std::nullopt) {
    int fd = -1;
    if (source) {
        fd = socket_from(*source);
        const sockaddr_in to = e2e::loopback_address(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot connect from " + *source);
        }
    } else {
        fd = e2e::connect_loopback(port);
    }
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

// False when the peer stopped taking bytes (it answered early and closed).
bool send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one answer: the head, then Content-Length bytes of body (or up to the end of stream).
raw_answer read_answer(int fd) {
    std::string data;
    char buffer[16 * 1024];
    std::size_t head_end = std::string::npos;
    std::optional<std::size_t> body_size;
    raw_answer answer;
    while (true) {
        if (head_end != std::string::npos && body_size && data.size() >= head_end + *body_size) {
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        if (head_end == std::string::npos) {
            const auto end = data.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            head_end = end + 4;
            std::size_t line_start = data.find("\r\n") + 2;
            while (line_start < end) {
                const auto line_end = data.find("\r\n", line_start);
                const std::string line = data.substr(line_start, line_end - line_start);
                line_start = line_end + 2;
                const auto colon = line.find(':');
                if (colon == std::string::npos) continue;
                const std::string name = lower(line.substr(0, colon));
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                if (name == "content-length") body_size = std::stoul(value);
                if (name == "content-type") answer.content_type = value;
                if (name == "cache-control") answer.cache_control = value;
            }
        }
    }
    if (head_end == std::string::npos || data.rfind("HTTP/1.", 0) != 0) return answer;
    answer.answered = true;
    answer.status = std::stol(data.substr(9, 3));
    answer.body = data.substr(head_end, body_size.value_or(std::string::npos));
    return answer;
}

struct checked_answer {
    bool answered = false;
    long status = 0;
    std::string content_type;
    std::string cache_control;
    std::string body;
};

checked_answer exchange(const e2e::server_process& server, const refusal& item) {
    if (item.raw_head) {
        const raw_answer raw = send_raw(server.port(), *item.raw_head, item.raw_body);
        return {raw.answered, raw.status, raw.content_type, raw.cache_control, raw.body};
    }
    try {
        const auto answer = server.send(item.request);
        return {true, answer.status, answer.header("Content-Type").value_or(""),
                answer.header("Cache-Control").value_or(""), answer.body};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

guarded_server::guarded_server(mode_settings mode) {
    e2e::server_options options;
    options.config_json = config_json(mode);
    options.environment = {{"TMPDIR", scratch_.path().string()},
                           {"AOA_SERIAL_PORTS", (scratch_.path() / "no-such-port-*").string()}};
    for (auto& [name, value] : mode.environment) options.environment[name] = value;
    server_ = std::make_unique<e2e::server_process>(std::move(options));
    // Written after the start, which found nothing to restore: the server only reads it later.
    std::ofstream(server_->folder() / "anchor_config.txt", std::ios::binary) << kSavedAnchors;
}

std::optional<std::string> file_content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string request_head(const std::string& method, const std::string& target,
                         const std::vector<std::string>& headers) {
    std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& line : headers) head += line + "\r\n";
    return head + "\r\n";
}

raw_answer send_raw(std::uint16_t port, const std::string& head,
                    const std::vector<std::string>& body_chunks,
                    const std::optional<std::string>& source) {
    const int fd = connect_to(port, source);
    bool sending = send_all(fd, head);
    for (const auto& chunk : body_chunks) {
        if (!sending) break;
        sending = send_all(fd, chunk);
    }
    raw_answer answer = read_answer(fd);
    ::close(fd);
    return answer;
}

int expect_refusals(const e2e::server_process& server, const std::vector<refusal>& table) {
    const fs::path config_file = server.folder() / "config.json";
    const fs::path anchor_file = server.folder() / "anchor_config.txt";
    const auto config_before = file_content(config_file);
    const auto anchors_before = file_content(anchor_file);
    EXPECT_TRUE(config_before && anchors_before);

    for (const auto& item : table) {
        SCOPED_TRACE(item.what);
        const auto answer = exchange(server, item);
        if (!answer.answered) {
            ADD_FAILURE() << "no answer; server log:\n" << server.log();
            continue;
        }
        EXPECT_EQ(answer.status, item.status) << answer.body;
        EXPECT_EQ(answer.content_type, "application/json");
        EXPECT_EQ(answer.cache_control, "no-store, must-revalidate, max-age=0");
        const auto body = nlohmann::json::parse(answer.body, nullptr, false);
        if (!body.is_object()) {
            ADD_FAILURE() << "not a JSON object: " << answer.body.substr(0, 200);
            continue;
        }
        EXPECT_EQ(body.value("success", nlohmann::json()), false) << answer.body;
        const auto value = body.value(item.key, nlohmann::json());
        const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
        if (!item.text.empty() && item.text.back() == '*') {
            EXPECT_EQ(text.substr(0, item.text.size() - 1),
                      item.text.substr(0, item.text.size() - 1));
        } else {
            EXPECT_EQ(text, item.text);
        }
        EXPECT_EQ(file_content(config_file), config_before);
        EXPECT_EQ(file_content(anchor_file), anchors_before);
    }
    const auto time = server.get("/time");
    EXPECT_EQ(time.status, 200);
    EXPECT_TRUE(time.json().at("time").is_number());
    return static_cast<int>(table.size());
}

const std::vector<route>& server_routes() {
    static const std::vector<route> routes = {
        {"GET", "/"},
        {"GET", "/map"},
        {"GET", "/time"},
        {"GET", "/api/logging"},
        {"POST", "/api/logging"},
        {"GET", "/api/restart"},
        {"PUT", "/api/floorplan"},
        {"GET", "/api/floorplan_size"},
        {"POST", "/api/floorplan_size"},
        {"GET", "/api/ui"},
        {"POST", "/api/ui"},
        {"GET", "/api/configure"},
        {"GET", "/api/rescan"},
        {"POST", "/api/anchor"},
        {"GET", "/api/anchors"},
        {"GET", "/api/clear"},
        {"GET", "/api/udp"},
        {"POST", "/api/udp"},
        {"POST", "/api/useuart"},
        {"GET", "/api/kivotra/setup"},
        {"POST", "/api/kivotra/register"},
        {"POST", "/api/kivotra/login"},
        {"POST", "/api/kivotra/buildings"},
        {"POST", "/api/kivotra/anchors"},
        {"POST", "/api/kivotra/uploadbuildingmodel"},
        {"POST", "/api/kivotra/run"},
        {"GET", "/ws/angles"},
        {"GET", "/orvane/pos"},
    };
    return routes;
}

}  // namespace bad_input
