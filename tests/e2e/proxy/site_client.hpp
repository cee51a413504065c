#pragma once
// Clients of the site behind the test's nginx: HTTPS requests (libcurl, the site's name resolved to
// 127.0.0.1, the test's certificate verified) and a websocket over TLS (OpenSSL) that performs the
// opening handshake and reads the server's frames.

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nginx_process.hpp"

namespace proxy_e2e {

struct site_request {
    std::string method = "GET";
    std::string path = "/";
    std::string body;
    std::vector<std::string> headers;  // "Origin: https://aoa.test:1234"
    // The basic-auth login; nothing: none sent.
    std::optional<std::string> user = kUser;
    std::string password = kPassword;
    // The name the client asks for (resolved to 127.0.0.1, sent as SNI and in Host).
    std::string name = kSiteName;
};

struct site_answer {
    long status = 0;
    std::string content_type;
    std::string body;
};

// Sends the request to the site; throws std::runtime_error when no answer comes.
site_answer send_to_site(const nginx_process& nginx, const site_request& request);

// "Basic <base64 of user:password>".
std::string basic_authorization(const std::string& user, const std::string& password);

// One websocket through the site, opened in the constructor.
class tls_websocket {
  public:
    // Sends the upgrade request for `path` with `headers` and reads the answer's head.
    tls_websocket(const nginx_process& nginx, const std::string& path,
                  const std::vector<std::string>& headers);
    ~tls_websocket();
    tls_websocket(const tls_websocket&) = delete;
    tls_websocket& operator=(const tls_websocket&) = delete;

    // The answer's status (101 when upgraded) and its head.
    long status() const { return status_; }
    const std::string& head() const { return head_; }
    // The next text message, skipping other frames; nothing when none came within `timeout`.
    std::optional<std::string> read_text(std::chrono::milliseconds timeout);

  private:
    void open(const nginx_process& nginx, const std::string& path,
              const std::vector<std::string>& headers);
    void release();
    bool fill(std::size_t count, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    long status_ = 0;
    std::string head_;
    std::string buffer_;
};

}  // namespace proxy_e2e
