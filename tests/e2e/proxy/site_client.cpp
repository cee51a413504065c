#include "site_client.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "loopback_socket.hpp"

namespace proxy_e2e {
namespace {

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

}  // namespace

site_answer send_to_site(const nginx_process& nginx, const site_request& request) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                   curl_easy_cleanup);
    const std::string port = std::to_string(nginx.port());
    const std::string url = "https://" + request.name + ":" + port + request.path;
    curl_slist* resolve =
        curl_slist_append(nullptr, (request.name + ":" + port + ":127.0.0.1").c_str());
    curl_slist* headers = nullptr;
    for (const auto& line : request.headers) headers = curl_slist_append(headers, line.c_str());
    std::string body;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, nginx.certificate().c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "HEAD") curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    if (request.method == "POST" || request.method == "PUT" || !request.body.empty()) {
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, request.body.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    if (request.user) {
        curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl.get(), CURLOPT_USERNAME, request.user->c_str());
        curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, request.password.c_str());
    }
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 60000L);
    const CURLcode result = curl_easy_perform(curl.get());
    site_answer answer;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    const char* type = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) answer.content_type = type;
    answer.body = std::move(body);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
    if (result != CURLE_OK) {
        throw std::runtime_error(request.method + " " + url + ": " + curl_easy_strerror(result));
    }
    return answer;
}

std::string basic_authorization(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

tls_websocket::tls_websocket(const nginx_process& nginx, const std::string& path,
                             const std::vector<std::string>& headers)
    : fd_(e2e::connect_loopback(nginx.port())) {
    try {
        open(nginx, path, headers);
    } catch (...) {
        release();
        throw;
    }
}

void tls_websocket::open(const nginx_process& nginx, const std::string& path,
                         const std::vector<std::string>& headers) {
    context_ = SSL_CTX_new(TLS_client_method());
    if (context_ == nullptr ||
        SSL_CTX_load_verify_locations(context_, nginx.certificate().c_str(), nullptr) != 1) {
        throw std::runtime_error("cannot set up TLS");
    }
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(context_);
    SSL_set_tlsext_host_name(ssl_, kSiteName);
    SSL_set1_host(ssl_, kSiteName);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) throw std::runtime_error("TLS handshake with nginx failed");

    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + nginx.site_host() +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n";
    for (const auto& line : headers) request += line + "\r\n";
    request += "\r\n";
    if (SSL_write(ssl_, request.data(), static_cast<int>(request.size())) <= 0) {
        throw std::runtime_error("cannot send the upgrade request");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t end = std::string::npos;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(buffer_.size() + 1, deadline)) throw std::runtime_error("no upgrade answer");
    }
    head_ = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    if (head_.rfind("HTTP/1.1 ", 0) == 0) status_ = std::stol(head_.substr(9, 3));
}

tls_websocket::~tls_websocket() {
    release();
}

void tls_websocket::release() {
    if (ssl_ != nullptr) SSL_free(std::exchange(ssl_, nullptr));
    if (context_ != nullptr) SSL_CTX_free(std::exchange(context_, nullptr));
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

bool tls_websocket::fill(std::size_t count, std::chrono::steady_clock::time_point deadline) {
    char chunk[16 * 1024];
    while (buffer_.size() < count) {
        if (SSL_pending(ssl_) == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        }
        const int n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n <= 0) {
            const int error = SSL_get_error(ssl_, n);
            if (error == SSL_ERROR_WANT_READ) continue;
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> tls_websocket::read_text(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (!fill(2, deadline)) return std::nullopt;
        const int opcode = static_cast<unsigned char>(buffer_[0]) & 0x0f;
        std::size_t length = static_cast<unsigned char>(buffer_[1]) & 0x7f;
        std::size_t header = 2;
        if (length >= 126) {
            const std::size_t bytes = length == 126 ? 2 : 8;
            if (!fill(2 + bytes, deadline)) return std::nullopt;
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i)
                length = (length << 8) | static_cast<unsigned char>(buffer_[2 + i]);
            header += bytes;
        }
        if (!fill(header + length, deadline)) return std::nullopt;
        std::string payload = buffer_.substr(header, length);
        buffer_.erase(0, header + length);
        if (opcode == 1) return payload;
        if (opcode == 8) return std::nullopt;
    }
}

}  // namespace proxy_e2e
