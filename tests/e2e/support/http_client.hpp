#pragma once
// A small HTTP client for the tests (libcurl): requests to 127.0.0.1 only, the path sent exactly
// as given (no "/../" folding), no proxy, every request with a time-out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

struct http_request {
    std::string method = "GET";
    std::string path = "/";
    std::string body;
    // Extra header lines ("Origin: http://x"); "Host: name" replaces the Host header, "Host:"
    // removes it.
    std::vector<std::string> headers;
};

struct http_response {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order

    // Every value of the header `name` (any case).
    std::vector<std::string> values(const std::string& name) const;
    // The first value of the header `name`, or nothing.
    std::optional<std::string> header(const std::string& name) const;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

inline constexpr std::chrono::milliseconds kRequestTimeout{20000};

// Sends the request to 127.0.0.1:port. Throws std::runtime_error when no answer arrives.
http_response send(std::uint16_t port, const http_request& request,
                   std::chrono::milliseconds timeout = kRequestTimeout);

http_response get(std::uint16_t port, const std::string& path,
                  std::vector<std::string> headers = {});

// POST with a JSON body ("Content-Type: application/json").
http_response post_json(std::uint16_t port, const std::string& path, const std::string& body,
                        std::vector<std::string> headers = {});

}  // namespace e2e
