#include "broker_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "server_process.hpp"

extern char** environ;

namespace mqtt_e2e {
namespace {

using namespace std::chrono_literals;

bool accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::string quoted(const std::string& word) {
    std::string result = "'";
    for (const char c : word) {
        if (c == '\'') {
            result += "'\\''";
        } else {
            result += c;
        }
    }
    return result + "'";
}

}  // namespace

broker_process::broker_process(std::string extra_config, std::uint16_t port)
    : port_(port == 0 ? e2e::free_port() : port) {
    char name[] = "/tmp/aoa-mqtt-broker-XXXXXX";
    if (::mkdtemp(name) == nullptr) throw std::runtime_error("cannot make the broker's folder");
    folder_ = name;
    std::ofstream config(folder_ / "mosquitto.conf");
    config << "listener " << port_ << " 127.0.0.1\n"
           << "persistence false\n"
           // Started by root, the broker would drop to the "mosquitto" user, which cannot read
           // the test's private folders.
           << (::geteuid() == 0 ? "user root\n" : "") << "log_dest file "
           << (folder_ / "mosquitto.log").string() << "\n"
           << "log_type all\n"
           << (extra_config.find("allow_anonymous") == std::string::npos ? "allow_anonymous true\n"
                                                                         : "")
           << extra_config << "\n";
    config.close();
    start();
}

broker_process::~broker_process() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string broker_process::url() const {
    return "mqtt://127.0.0.1:" + std::to_string(port_);
}

void broker_process::start() {
    const std::string config = (folder_ / "mosquitto.conf").string();
    std::vector<std::string> words{"/usr/sbin/mosquitto", "-c", config};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start mosquitto");
    }
    if (!e2e::wait_until([this] { return accepts(port_); }, 30000ms)) {
        throw std::runtime_error("mosquitto does not listen on port " + std::to_string(port_) +
                                 ":\n" + log());
    }
}

void broker_process::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string broker_process::log() const {
    std::ifstream file(folder_ / "mosquitto.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string run_program(const std::vector<std::string>& arguments) {
    std::string command;
    for (const auto& word : arguments) command += quoted(word) + " ";
    command += "2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + arguments.front());
    std::string output;
    std::array<char, 4096> buffer{};
    while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), read);
    }
    ::pclose(pipe);
    return output;
}

std::vector<std::string> subscribe(std::uint16_t port, const std::string& topic, int count,
                                   std::chrono::seconds timeout,
                                   const std::vector<std::string>& extra) {
    std::vector<std::string> words{"mosquitto_sub",
                                   "-h",
                                   "127.0.0.1",
                                   "-p",
                                   std::to_string(port),
                                   "-t",
                                   topic,
                                   "-v",
                                   "-C",
                                   std::to_string(count),
                                   "-W",
                                   std::to_string(timeout.count())};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<std::string> lines;
    std::istringstream output(run_program(words));
    for (std::string line; std::getline(output, line);) {
        if (line.find("Timed out") == std::string::npos) lines.push_back(line);
    }
    return lines;
}

std::string retained(std::uint16_t port, const std::string& topic) {
    const auto lines = subscribe(port, topic, 1, 5s, {"--retained-only"});
    if (lines.empty()) return "";
    const auto space = lines.front().find(' ');
    return space == std::string::npos ? "" : lines.front().substr(space + 1);
}

void publish(std::uint16_t port, const std::string& topic, const std::string& payload) {
    run_program({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", topic, "-m",
                 payload});
}

}  // namespace mqtt_e2e
