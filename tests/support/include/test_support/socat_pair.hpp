#pragma once
// A pty pair joined by socat, started by the test itself in its own temporary folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/types.h>

#include <test_support/temp_dir.hpp>

namespace test_support {

// Polls `condition` until it holds or `limit` passes; true when it held.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

// Two linked ends `<dir>/<name>a` and `<dir>/<name>b`: bytes written to one come out of the other.
class SocatPair {
  public:
    // Throws std::runtime_error when socat is missing or the links do not appear.
    SocatPair(const std::filesystem::path& dir, const std::string& name);
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    std::string a() const { return a_.string(); }
    std::string b() const { return b_.string(); }
    // Ends socat and reaps it: both ptys hang up.
    void kill();

  private:
    std::filesystem::path a_;
    std::filesystem::path b_;
    pid_t pid_ = -1;
};

// True when socat was found when the tests were configured.
bool have_socat();

}  // namespace test_support
