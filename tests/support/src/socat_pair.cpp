#include <test_support/socat_pair.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

bool have_socat() {
    return std::string(AOA_SOCAT_PROGRAM).size() > 0;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

SocatPair::SocatPair(const std::filesystem::path& dir, const std::string& name)
    : a_(dir / (name + "a")), b_(dir / (name + "b")) {
    if (!have_socat()) throw std::runtime_error("socat not found");
    const std::string first = "pty,raw,echo=0,link=" + a_.string();
    const std::string second = "pty,raw,echo=0,link=" + b_.string();
    std::vector<char*> argv = {const_cast<char*>(AOA_SOCAT_PROGRAM),
                               const_cast<char*>("-d"),
                               const_cast<char*>("-d"),
                               const_cast<char*>(first.c_str()),
                               const_cast<char*>(second.c_str()),
                               nullptr};
    // socat's notices go to /dev/null; the links tell when it is ready.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int failed =
        posix_spawn(&pid_, AOA_SOCAT_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start socat");
    }
    if (!wait_until([&] { return std::filesystem::exists(a_) && std::filesystem::exists(b_); })) {
        kill();
        throw std::runtime_error("socat links did not appear");
    }
}

SocatPair::~SocatPair() {
    kill();
}

void SocatPair::kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace test_support
