#pragma once
// A stand-in for another hub that our server pushes locations to: an HTTP server of its own on
// 127.0.0.1 (a free port), one request per connection, that records every request and answers
// each with the next status of its script (the last one repeats). Checking the requests against
// the schemas is the test's business (schema_check.hpp); the hub only keeps them.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace omlox_test {

struct hub_request {
    std::string method;
    std::string path;
    std::string authorization;  // the header's value, "" without one
    std::string content_type;
    std::string body;
};

class standin_hub {
  public:
    explicit standin_hub(std::vector<int> statuses = {204}) : statuses_(std::move(statuses)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the stand-in hub could not listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~standin_hub() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    standin_hub(const standin_hub&) = delete;
    standin_hub& operator=(const standin_hub&) = delete;

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Waits (at most `timeout`) until `count` requests have come; all that came.
    std::vector<hub_request> wait_for(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
        return requests_;
    }

    // A port on 127.0.0.1 that nothing listens on (taken and given back).
    static int closed_port() {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(probe);
        return ntohs(address.sin_port);
    }

  private:
    static std::string header(const std::string& head, std::string name) {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        name = "\r\n" + name + ":";
        const auto at = lower.find(name);
        if (at == std::string::npos) return {};
        auto start = at + name.size();
        while (start < head.size() && head[start] == ' ') ++start;
        return head.substr(start, head.find("\r\n", start) - start);
    }

    void serve() {
        while (!stop_) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            handle(connection);
            ::close(connection);
        }
    }

    void handle(int connection) {
        std::string text;
        char buffer[65536];
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        for (;;) {
            const auto got = ::recv(connection, buffer, sizeof(buffer), 0);
            if (got <= 0) return;
            text.append(buffer, static_cast<std::size_t>(got));
            if (head_end == std::string::npos) {
                head_end = text.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                const auto length = header(text.substr(0, head_end), "content-length");
                wanted = head_end + 4 + (length.empty() ? 0 : std::stoul(length));
            }
            if (text.size() >= wanted) break;
        }
        const std::string head = text.substr(0, head_end);
        hub_request request;
        const auto first_space = head.find(' ');
        request.method = head.substr(0, first_space);
        request.path =
            head.substr(first_space + 1, head.find(' ', first_space + 1) - first_space - 1);
        request.authorization = header(head, "authorization");
        request.content_type = header(head, "content-type");
        request.body = text.substr(head_end + 4);
        int status = 0;
        {
            std::lock_guard lock(mutex_);
            status = statuses_[std::min(requests_.size(), statuses_.size() - 1)];
            requests_.push_back(std::move(request));
        }
        arrived_.notify_all();
        const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                                   " Stand-in\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    const std::vector<int> statuses_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<hub_request> requests_;
};

}  // namespace omlox_test
