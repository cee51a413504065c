#include "proc_stats.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace load {
namespace {

std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

double stat_cpu_seconds(const std::filesystem::path& stat) {
    const std::string text = read_text(stat);
    const auto paren = text.rfind(')');
    if (paren == std::string::npos) return 0;
    // Fields after the command name (which may hold spaces) start at the last ')'.
    std::istringstream rest(text.substr(paren + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && rest >> field; ++number) {
        if (number == 14 || number == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::filesystem::path proc(pid_t pid) {
    return std::filesystem::path("/proc") / std::to_string(pid);
}

}  // namespace

double process_cpu_seconds(pid_t pid) {
    return stat_cpu_seconds(proc(pid) / "stat");
}

std::map<std::string, double> thread_cpu_seconds(pid_t pid) {
    std::map<std::string, double> threads;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc(pid) / "task", error)) {
        threads[task.path().filename().string()] = stat_cpu_seconds(task.path() / "stat");
    }
    return threads;
}

memory_use process_memory(pid_t pid) {
    memory_use use;
    std::istringstream status(read_text(proc(pid) / "status"));
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kib = 0;
        fields >> name >> kib;
        if (name == "VmHWM:") use.peak_kib = kib;
        if (name == "VmRSS:") use.rss_kib = kib;
    }
    return use;
}

udp_counters host_udp_counters() {
    udp_counters counters;
    std::istringstream snmp(read_text("/proc/net/snmp"));
    // A line of names, then a line of values, both starting "Udp:".
    std::vector<std::string> names;
    for (std::string line; std::getline(snmp, line);) {
        if (line.rfind("Udp: ", 0) != 0) continue;
        std::istringstream fields(line.substr(5));
        if (names.empty()) {
            for (std::string name; fields >> name;) names.push_back(name);
            continue;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < names.size() && fields >> value; ++i) {
            if (names[i] == "InErrors") counters.in_errors = value;
            if (names[i] == "RcvbufErrors") counters.rcvbuf_errors = value;
        }
        break;
    }
    return counters;
}

std::optional<socket_state> udp_socket(int port) {
    std::istringstream table(read_text("/proc/net/udp"));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
        // inode ref pointer drops
        std::istringstream fields(line);
        std::vector<std::string> field;
        for (std::string f; fields >> f;) field.push_back(f);
        if (field.size() < 13) continue;
        const auto colon = field[1].find(':');
        if (colon == std::string::npos) continue;
        if (std::stoi(field[1].substr(colon + 1), nullptr, 16) != port) continue;
        socket_state state;
        const auto queues = field[4].find(':');
        if (queues != std::string::npos) {
            state.queued_bytes = std::stoull(field[4].substr(queues + 1), nullptr, 16);
        }
        state.drops = std::stoull(field[12]);
        return state;
    }
    return std::nullopt;
}

}  // namespace load
