#include "nginx_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "loopback_socket.hpp"
#include "server_process.hpp"

extern char** environ;

namespace proxy_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

pid_t spawn(const std::vector<std::string>& words, const fs::path& output) {
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + words.front());
    return pid;
}

// Runs a program to its end; throws with its output when it fails.
void run(const std::vector<std::string>& words, const fs::path& output) {
    const pid_t pid = spawn(words, output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(words.front() + " failed: " + read_text(output));
    }
}

// The sample with every place a site fills in replaced; throws when the sample lacks one.
std::string site_config(const fs::path& folder, std::uint16_t port, std::uint16_t plain_port,
                        std::uint16_t upstream_port) {
    std::string text = read_text(fs::path(AOA_SOURCE_DIR) / "packaging/nginx/aoa-positioning.conf");
    const auto replace_all = [&text](const std::string& from, const std::string& to) {
        if (text.find(from) == std::string::npos) {
            throw std::runtime_error("the nginx sample lacks '" + from + "'");
        }
        for (auto at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    // The upstream first: a listening port such as 50003 would otherwise read as "127.0.0.1:5000"
    // followed by a 3.
    replace_all("127.0.0.1:5000", "127.0.0.1:" + std::to_string(upstream_port));
    replace_all("listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(port) + " ssl;");
    replace_all("listen 80;", "listen 127.0.0.1:" + std::to_string(plain_port) + ";");
    replace_all("positions.example.org", kSiteName);
    replace_all("/etc/ssl/certs/aoa-positioning.crt", (folder / "site.crt").string());
    replace_all("/etc/ssl/private/aoa-positioning.key", (folder / "site.key").string());
    replace_all("/etc/nginx/aoa-positioning.htpasswd", (folder / "htpasswd").string());
    return text;
}

// The main configuration: every path inside the folder, the sample's site included.
std::string main_config(const fs::path& folder) {
    std::string text;
    // Run as root, nginx would hand the workers to "nobody", who cannot read the folder.
    if (::geteuid() == 0) text += "user root;\n";
    text += "worker_processes 1;\nevents { worker_connections 256; }\nhttp {\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        text += "    " + std::string(temp) + "_temp_path " + (folder / temp).string() + ";\n";
    }
    text += "    log_format upstream '$request_method $uri $status upstream=$upstream_addr';\n";
    text += "    access_log " + (folder / "access.log").string() + " upstream;\n";
    text += "    include " + (folder / "site.conf").string() + ";\n}\n";
    return text;
}

}  // namespace

nginx_process::nginx_process(std::uint16_t upstream_port) {
    const fs::path folder = folder_.path();
    const fs::path tools_log = folder / "tools.log";
    run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
         std::string("/CN=") + kSiteName, "-addext",
         std::string("subjectAltName=DNS:") + kSiteName + ",DNS:" + kOtherName, "-keyout",
         (folder / "site.key").string(), "-out", (folder / "site.crt").string()},
        tools_log);
    const fs::path hash_file = folder / "hash.txt";
    run({"/usr/bin/openssl", "passwd", "-6", kPassword}, hash_file);
    std::string hash = read_text(hash_file);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    std::ofstream(folder / "htpasswd") << kUser << ":" << hash << "\n";

    for (int attempt = 0;; ++attempt) {
        port_ = e2e::free_port();
        std::ofstream(folder / "site.conf")
            << site_config(folder, port_, e2e::free_port(), upstream_port);
        std::ofstream(folder / "nginx.conf") << main_config(folder);
        pid_ = spawn({AOA_NGINX_PROGRAM, "-p", folder.string() + "/", "-c",
                      (folder / "nginx.conf").string(), "-g",
                      "daemon off; pid " + (folder / "nginx.pid").string() + "; error_log " +
                          (folder / "error.log").string() + ";"},
                     folder / "console.log");
        const bool listening = e2e::wait_until(
            [this] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    return true;
                }
                try {
                    ::close(e2e::connect_loopback(port_));
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            e2e::kStartTimeout);
        if (listening && pid_ > 0) return;
        const std::string log = error_log() + read_text(folder / "console.log");
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        // A port taken meanwhile by someone else: another try; anything else is a failure.
        if (log.find("Address already in use") == std::string::npos || attempt == 4) {
            throw std::runtime_error("nginx did not start:\n" + log);
        }
    }
}

nginx_process::~nginx_process() {
    if (pid_ <= 0) return;
    // TERM: the master stops its worker and ends; KILL only if it does not.
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
}

std::string nginx_process::site_host() const {
    return std::string(kSiteName) + ":" + std::to_string(port_);
}

std::string nginx_process::site_origin() const {
    return "https://" + site_host();
}

std::string nginx_process::access_log() const {
    return read_text(folder_.path() / "access.log");
}

std::string nginx_process::error_log() const {
    return read_text(folder_.path() / "error.log");
}

}  // namespace proxy_e2e
