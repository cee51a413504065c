#include "fault_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <df_report/millis.hpp>
#include <df_report/report_writer.hpp>
#include <qelvar_serial/serial_port.hpp>

#include "loopback_socket.hpp"
#include "server_process.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr auto kReportPeriod = 10ms;
const char* const kTag = "6C1DEBA41680";

std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

bool is_mac_text(const std::string& text) {
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool colon_place = i % 3 == 2;
        if (colon_place != (text[i] == ':')) return false;
        if (!colon_place && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

std::optional<int> count_of(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoi(text);
}

}  // namespace

ordered_json udp_config(int udp_port) {
    ordered_json config = e2e::serial_link_config();
    config["use_udp"] = true;
    config["use_serial"] = false;
    config["udp_port"] = udp_port;
    return config;
}

std::string mac_text(const std::string& twelve_digits) {
    std::string text;
    for (std::size_t i = 0; i < twelve_digits.size(); i += 2) {
        if (!text.empty()) text += ':';
        text += twelve_digits.substr(i, 2);
    }
    return text;
}

streaming_anchor::streaming_anchor(std::string port, std::string mac)
    : port_(std::move(port)), mac_(std::move(mac)) {
    thread_ = std::thread([this] { run(); });
}

streaming_anchor::~streaming_anchor() {
    stop_ = true;
    thread_.join();
}

void streaming_anchor::run() {
    qelvar_serial::SerialSettings settings;
    settings.baud_rate = 115200;
    settings.read_timeout = 5ms;
    settings.write_timeout = 1s;
    std::unique_ptr<qelvar_serial::SerialStream> stream;
    try {
        stream = qelvar_serial::open_serial_port(port_, settings);
    } catch (const std::exception&) {
        return;
    }
    std::string pending;
    auto next_report = std::chrono::steady_clock::now();
    while (!stop_) {
        try {
            pending += stream->read(256);
            for (auto end = pending.find('\r'); end != std::string::npos;
                 end = pending.find('\r')) {
                const std::string command = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (command.empty()) continue;
                if (command == "AT+UDFENABLE=1") streaming_ = true;
                if (command == "AT+UDFENABLE=0") streaming_ = false;
                stream->write(command == "AT+UMLA=1" ? "\r\n+UMLA:" + mac_ + "\r\nOK\r\n"
                                                     : "\r\nOK\r\n");
            }
            const auto now = std::chrono::steady_clock::now();
            if (streaming_ && now >= next_report) {
                next_report = now + kReportPeriod;
                stream->write(df_report::create_uudf(kTag, 20, -10, mac_, "", std::nullopt,
                                                     std::nullopt, df_report::now_ms()));
            }
        } catch (const std::exception&) {
            // The pair ended or the host end hung up: idle until the test is done.
            std::this_thread::sleep_for(20ms);
        }
    }
}

udp_reporter::udp_reporter(int port, std::vector<std::string> anchor_ids)
    : port_(port), ids_(std::move(anchor_ids)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    thread_ = std::thread([this] {
        while (!stop_) {
            const sockaddr_in to = e2e::loopback_address(port_);
            for (const auto& id : ids_) {
                const std::string line = df_report::create_uudf(kTag, 20, -10, id, "", std::nullopt,
                                                                std::nullopt, df_report::now_ms());
                ::sendto(fd_, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to);
            }
            std::this_thread::sleep_for(kReportPeriod);
        }
    });
}

udp_reporter::~udp_reporter() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

std::vector<std::map<std::string, int>> statistics(const std::string& output) {
    std::vector<std::map<std::string, int>> found;
    const auto lines = split(output, '\n');
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto macs = split(lines[i], '\t');
        const auto counts = split(lines[i + 1], '\t');
        if (macs.empty() || macs.size() != counts.size()) continue;
        std::map<std::string, int> entry;
        for (std::size_t k = 0; k < macs.size(); ++k) {
            const auto count = count_of(counts[k]);
            if (!is_mac_text(macs[k]) || !count) {
                entry.clear();
                break;
            }
            entry[macs[k]] += *count;
        }
        if (!entry.empty()) found.push_back(std::move(entry));
    }
    return found;
}

bool all_counted(const std::string& output, const std::vector<std::string>& macs) {
    for (const auto& entry : statistics(output)) {
        bool all = true;
        for (const auto& mac : macs) {
            const auto it = entry.find(mac);
            all = all && it != entry.end() && it->second > 0;
        }
        if (all) return true;
    }
    return false;
}

held_udp_port::held_udp_port() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = e2e::loopback_address(0);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot hold a UDP port");
    }
    port_ = ntohs(address.sin_port);
}

held_udp_port::~held_udp_port() {
    ::close(fd_);
}

std::optional<std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace faults
