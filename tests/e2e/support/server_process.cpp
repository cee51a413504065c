#include "server_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loopback_socket.hpp"

extern char** environ;

namespace e2e {

nlohmann::ordered_json serial_link_config() {
    return {{"current_floor_plan", "floor_plan_demo_6x6.png"},
            {"floor_plan_size_x", 6.0},
            {"floor_plan_size_y", 6.0},
            {"use_orvane", false},
            {"use_pelcor", true},
            {"use_udp", false},
            {"use_serial", true},
            {"logging", false},
            {"udp_port", 54444},
            {"use_websocket", false},
            {"kivotra_url", ""},
            {"kivotra_service_url", ""}};
}
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether the child ended, without reaping it.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

}  // namespace

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// A port on 127.0.0.1 of the socket type `type` that was free a moment ago.
std::uint16_t free_port_of(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

std::uint16_t free_port() {
    return free_port_of(SOCK_STREAM);
}

std::uint16_t free_udp_port() {
    return free_port_of(SOCK_DGRAM);
}

server_process::server_process(server_options options) {
    std::string pattern = (fs::temp_directory_path() / "aoa-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    // Two levels down, so that the server's upward search ("../../public") stays in root_, which
    // holds nothing else.
    work_ = root_ / "run" / "server";
    fs::create_directories(work_);
    if (options.lay_out_folder) {
        fs::copy(fs::path(AOA_SOURCE_DIR) / "floor_plans", work_ / "floor_plans",
                 fs::copy_options::recursive);
        if (options.with_index_html) {
            fs::create_directory_symlink(fs::path(AOA_SOURCE_DIR) / "public", work_ / "public");
        } else {
            fs::create_directories(work_ / "public");
        }
        if (options.config_json) {
            std::ofstream(work_ / "config.json", std::ios::binary) << *options.config_json;
        }
    }

    options_ = std::move(options);
    start();
}

void server_process::start_again() {
    if (pid_ > 0 && !exit_status_) throw std::logic_error("the server still runs");
    start();
}

void server_process::start() {
    // A port picked free can be taken by another test before the server binds it: try again.
    const bool fixed_port = options_.environment.count("AOA_SERVER_PORT") > 0;
    for (int attempt = 0;; ++attempt) {
        spawn();
        if (!options_.wait_until_serving) return;
        if (wait_until_serving()) return;
        const bool port_taken = log().find("Unable to serve on") != std::string::npos;
        if (!port_taken || fixed_port || attempt == 4) {
            throw std::runtime_error("the server did not start; its log:\n" + log());
        }
        wait_for_exit();
    }
}

void server_process::spawn() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    port_ = free_port();
    environment["AOA_SERVER_PORT"] = std::to_string(port_);
    for (const auto& [name, value] : options_.environment) environment[name] = value;
    if (const auto given = options_.environment.find("AOA_SERVER_PORT");
        given != options_.environment.end()) {
        try {
            port_ = static_cast<std::uint16_t>(std::stoi(given->second));
        } catch (const std::exception&) {
            port_ = 0;
        }
    }

    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string program = options_.program ? options_.program->string() : AOA_SERVER_BINARY;
    std::vector<std::string> arguments = options_.arguments;
    std::vector<char*> argv{program.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const std::string folder = work_.string();
    const std::string out = (root_ / "stdout.txt").string();
    const std::string err = (root_ / "stderr.txt").string();
    exit_status_.reset();
    log_start_ = log().size();

    const pid_t parent = ::getpid();
    const bool ends_with_parent = options_.ends_with_parent;
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (ends_with_parent &&
            (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) {
            ::_exit(127);
        }
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(127);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
}

server_process::~server_process() {
    if (pid_ > 0 && !exit_status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string server_process::log() const {
    return read_file(root_ / "stderr.txt");
}
int server_process::starts() const {
    const std::string text = log();
    const std::string loaded = "Configuration loaded from";
    int count = 0;
    for (auto at = text.find(loaded); at != std::string::npos; at = text.find(loaded, at + 1)) {
        ++count;
    }
    return count;
}
std::string server_process::output() const {
    return read_file(root_ / "stdout.txt");
}

bool server_process::answers() const {
    try {
        return e2e::send(port_, {"GET", "/time", "", {}}, std::chrono::milliseconds(2000)).status ==
               200;
    } catch (const std::exception&) {
        return false;
    }
}

bool server_process::wait_until_serving(std::chrono::milliseconds timeout) const {
    // The port came from free_port() and another test's server may have taken it meanwhile:
    // an answer counts only once this start of the server says it serves there.
    const std::string serving = "Serving on http://127.0.0.1:" + std::to_string(port_);
    bool served = false;
    wait_until(
        [&] {
            return (served = log().find(serving, log_start_) != std::string::npos && answers()) ||
                   has_exited(pid_);
        },
        timeout);
    return served;
}

std::optional<int> server_process::wait_for_exit(std::chrono::milliseconds timeout) {
    if (exit_status_) return exit_status_;
    wait_until(
        [this] {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            return exit_status_.has_value();
        },
        timeout);
    return exit_status_;
}

bool server_process::running() {
    return !wait_for_exit(std::chrono::milliseconds(0));
}

void server_process::send_signal(int signal) const {
    ::kill(pid_, signal);
}

}  // namespace e2e
