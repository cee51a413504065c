// What made-up tag ids cost the real server: its resident memory before a flood of new ids, at
// its peak and once every one of them is forgotten, and the server's CPU time per report of a new
// id against a report of a known tag, measured in the same run. The server is started in a
// temporary folder (anchorsim's four UDP anchors scanned and placed, "tag_forget_s" short so the
// made-up ids are forgotten soon after the flood) and, with --server-cores, pinned to those cores;
// this program and its senders run on --sender-cores. Traffic goes to 127.0.0.1 only.
//
//   forget_memory [--server PATH] [--ids N] [--rate R] [--server-cores A-B] [--sender-cores C-D]
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <df_report/millis.hpp>
#include <df_report/report_writer.hpp>

#include "anchorsim_process.hpp"
#include "loopback_socket.hpp"
#include "server_process.hpp"

namespace {

using namespace std::chrono_literals;
using anchorsim_e2e::kDemoPlanAnchors;
using nlohmann::json;

std::string bare(const char* mac) {
    std::string id;
    for (const char* c = mac; *c != '\0'; ++c) {
        if (*c != ':') id += *c;
    }
    return id;
}

// "A-B" or "A" as a CPU set.
cpu_set_t cores_of(const std::string& text) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const auto dash = text.find('-');
    const int first = std::stoi(text.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(text.substr(dash + 1));
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
    return set;
}

// Every thread of `pid` onto `set` (threads started later inherit it from theirs).
void pin_process(pid_t pid, const cpu_set_t& set) {
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        (void)::sched_setaffinity(tid, sizeof set, &set);
    }
}

std::int64_t status_kib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
    }
    return -1;
}

// utime + stime of the whole process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sends `lines` at `rate` a second, in bursts of 20.
void send_paced(int fd, const std::vector<std::string>& lines, double rate) {
    const auto gap = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(20.0 / rate));
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        (void)::send(fd, lines[i].data(), lines[i].size(), 0);
        if ((i + 1) % 20 == 0) {
            next += gap;
            std::this_thread::sleep_until(next);
        }
    }
}

// A counter of "/metrics" (which costs the server less than the status with every tag listed).
std::uint64_t metric(const e2e::server_process& server, const std::string& name) {
    const auto answer = server.get("/metrics");
    std::istringstream lines(answer.body);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + " ", 0) == 0) {
            return static_cast<std::uint64_t>(std::stod(line.substr(name.size() + 1)));
        }
    }
    return 0;
}

// The tags the server keeps, every state together (the gauge "aoa_tags" by state).
std::uint64_t tags_kept(const e2e::server_process& server) {
    const auto answer = server.get("/metrics");
    std::istringstream lines(answer.body);
    std::uint64_t kept = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("aoa_tags{", 0) != 0) continue;
        const auto value = line.rfind(' ');
        if (value != std::string::npos)
            kept += static_cast<std::uint64_t>(std::stod(line.substr(value + 1)));
    }
    return kept;
}

// Polls `condition` every 100 ms until it holds or `limit` passes.
bool poll(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::uint64_t reports_total(const e2e::server_process& server) {
    return metric(server, "aoa_reports_total");
}

// Server CPU seconds spent on `lines` (sent at `rate`), once the server has counted them all.
double cpu_for(const e2e::server_process& server, int fd, const std::vector<std::string>& lines,
               double rate) {
    const std::uint64_t before = reports_total(server);
    const double start = cpu_seconds(server.pid());
    send_paced(fd, lines, rate);
    poll([&] { return reports_total(server) >= before + lines.size(); }, 30s);
    return cpu_seconds(server.pid()) - start;
}

}  // namespace

int run(int argc, char** argv) {
    std::optional<std::filesystem::path> program;
    int ids = 20000;
    double rate = 10000;
    std::string server_cores, sender_cores;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--server")
            program = value;
        else if (key == "--ids")
            ids = std::stoi(value);
        else if (key == "--rate")
            rate = std::stod(value);
        else if (key == "--server-cores")
            server_cores = value;
        else if (key == "--sender-cores")
            sender_cores = value;
    }
    if (!sender_cores.empty()) {
        const cpu_set_t set = cores_of(sender_cores);
        (void)::sched_setaffinity(0, sizeof set, &set);
    }

    json config = e2e::serial_link_config();
    config["run_without_clients"] = true;
    config["tag_forget_s"] = 3;
    e2e::server_options options;
    options.config_json = config.dump();
    options.program = program;
    e2e::server_process server(options);
    if (!server_cores.empty()) pin_process(server.pid(), cores_of(server_cores));
    const int udp_port = e2e::free_udp_port();
    if (server.post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump()).status !=
        200) {
        std::cerr << "could not link UDP\n" << server.log();
        return 1;
    }
    std::optional<anchorsim_e2e::AnchorsimProcess> simulator;
    simulator.emplace(
        server.folder() / "anchorsim",
        std::vector<std::string>{"UDP", std::to_string(udp_port), "--host", "127.0.0.1"});
    if (server.get("/api/rescan").status != 200) return 1;
    for (const auto& a : kDemoPlanAnchors) {
        (void)server.post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
    }
    // The anchors are known; anchorsim's tag is not needed any more.
    simulator.reset();
    if (!server_cores.empty()) pin_process(server.pid(), cores_of(server_cores));

    const int fd = e2e::connect_loopback(static_cast<std::uint16_t>(udp_port), SOCK_DGRAM);
    const auto line_of = [](const std::string& id, int anchor, int azimuth) {
        return df_report::create_uudf(id, azimuth, 0, bare(kDemoPlanAnchors[anchor].mac), "",
                                      std::nullopt, std::nullopt, df_report::now_ms());
    };
    // Ten known tags, heard by every anchor, solved on each report once known.
    std::vector<std::string> known;
    for (int round = 0; round < 2 * ids / 40 + 1; ++round) {
        for (int t = 0; t < 10; ++t) {
            for (int a = 0; a < 4; ++a) {
                known.push_back(line_of("FACE000010" + std::to_string(10 + t), a, t * 3 - 15));
            }
        }
    }
    send_paced(fd, std::vector<std::string>(known.begin(), known.begin() + 400), rate);
    std::this_thread::sleep_for(4s);  // the first forget pass of the known tags' warm-up
    const std::int64_t rss_start = status_kib(server.pid(), "VmRSS");

    // Each made-up id reported twice by one anchor: the second report makes a median and a pass.
    std::vector<std::string> made_up;
    for (int round = 0; round < 2; ++round) {
        for (int tag = 0; tag < ids; ++tag) {
            char id[13];
            std::snprintf(id, sizeof id, "DEAD%08X", static_cast<unsigned>(tag));
            made_up.push_back(line_of(id, tag % 4, tag % 61 - 30));
        }
    }
    const auto half = static_cast<std::ptrdiff_t>(ids);
    known.resize(static_cast<std::size_t>(ids));
    const double known_cpu = cpu_for(server, fd, known, rate);
    const double new_cpu = cpu_for(
        server, fd, std::vector<std::string>(made_up.begin(), made_up.begin() + half), rate);
    const double second_cpu =
        cpu_for(server, fd, std::vector<std::string>(made_up.begin() + half, made_up.end()), rate);
    const std::int64_t rss_peak = status_kib(server.pid(), "VmRSS");

    // Forgotten "tag_forget_s" after their last report; the next tick gives the memory back.
    // The forgotten count alone is not enough: past "max_tags" the oldest made-up ids are
    // forgotten while the flood goes on and come back with their second report, so the count
    // passes `ids` while up to "max_tags" of them are still kept. Every tag has to be gone.
    const bool forgotten = poll(
        [&] {
            return metric(server, "aoa_tags_forgotten_total") >= static_cast<std::uint64_t>(ids) &&
                   tags_kept(server) <= 10;
        },
        60s);
    std::this_thread::sleep_for(2s);
    const std::int64_t rss_after = status_kib(server.pid(), "VmRSS");
    ::close(fd);

    std::printf(
        "ids %d, rate %.0f/s: RSS start %.1f MiB, after the flood %.1f MiB, after forgetting %.1f "
        "MiB (%+.1f %% of the start)%s; VmHWM %.1f MiB\n",
        ids, rate, static_cast<double>(rss_start) / 1024, static_cast<double>(rss_peak) / 1024,
        static_cast<double>(rss_after) / 1024,
        100.0 * static_cast<double>(rss_after - rss_start) / static_cast<double>(rss_start),
        forgotten ? "" : " (not all forgotten)",
        static_cast<double>(status_kib(server.pid(), "VmHWM")) / 1024);
    const double per_known = 1e6 * known_cpu / static_cast<double>(known.size());
    const double per_new = 1e6 * new_cpu / static_cast<double>(ids);
    const double per_second = 1e6 * second_cpu / static_cast<double>(ids);
    std::printf(
        "server CPU per report: known tag %.2f us, new id %.2f us (%.2fx), a made-up id's second "
        "report %.2f us\n",
        per_known, per_new, per_new / per_known, per_second);
    return 0;
}

int main(int argc, char** argv) {
    // Caught here, so that the server and the simulator are ended by their destructors.
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "forget_memory: " << error.what() << "\n";
        return 1;
    }
}
