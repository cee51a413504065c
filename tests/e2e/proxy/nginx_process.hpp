#pragma once
// A real nginx in front of a test's server, configured from the shipped sample
// packaging/nginx/aoa-positioning.conf: TLS with a self-signed certificate made here with openssl
// for the names kSiteName and kOtherName, basic auth with a password file made here, the site on a
// free port of 127.0.0.1. nginx runs in the foreground as the current user with every file in a
// temporary folder, and is stopped by its pid at destruction.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <test_support/temp_dir.hpp>

namespace proxy_e2e {

inline constexpr const char* kSiteName = "aoa.test";
// A second name of the same certificate, which the server does not list.
inline constexpr const char* kOtherName = "other.test";
inline constexpr const char* kUser = "planner";
inline constexpr const char* kPassword = "correct horse battery";
// The address nginx connects to the server from (the sample's proxy_bind).
inline constexpr const char* kProxyAddress = "127.0.0.2";

class nginx_process {
  public:
    // Starts nginx passing requests on to 127.0.0.1:upstream_port; throws std::runtime_error
    // (with nginx's error log) when it does not come up.
    explicit nginx_process(std::uint16_t upstream_port);
    ~nginx_process();
    nginx_process(const nginx_process&) = delete;
    nginx_process& operator=(const nginx_process&) = delete;

    std::uint16_t port() const { return port_; }
    // "aoa.test:<port>", the Host a browser sends.
    std::string site_host() const;
    // "https://aoa.test:<port>", the page's origin.
    std::string site_origin() const;
    // The certificate, for clients that verify it.
    std::filesystem::path certificate() const { return folder_.path() / "site.crt"; }
    // One line per request: "<method> <uri> <status> upstream=<address or ->".
    std::string access_log() const;
    std::string error_log() const;

  private:
    test_support::TempDir folder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace proxy_e2e
