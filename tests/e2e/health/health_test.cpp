// The health endpoints of the real server, fed by anchorsim's four demo anchors and its tag over
// UDP: "/api/status" shows the anchors online and the tag live, then silent and lost once the
// simulator stops (short thresholds from "config.json"); "/metrics" passes `promtool check
// metrics`, and a real Prometheus server scraping it every second gives the anchors' report
// counts back through its query API; a flood of made-up tag ids leaves at most "max_tags" tags;
// and both endpoints refuse a foreign Host like every other.
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <df_report/millis.hpp>
#include <df_report/report_writer.hpp>

#include "anchorsim_process.hpp"
#include "http_client.hpp"
#include "loopback_socket.hpp"
#include "server_process.hpp"
#include "simulated_site.hpp"
#include "ws_client.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using anchorsim_e2e::kDemoPlanAnchors;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kTag = "FACE00000001";

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program run to its end, its standard input from `input`, its output and errors together.
struct run_result {
    int status = -1;
    std::string output;
};
run_result run(const std::vector<std::string>& argv, const fs::path& input,
               const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return {-1, "cannot start " + argv[0]};
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(output)};
}

// A Prometheus server of its own (configuration and storage in `folder`) on a free port of
// 127.0.0.1, scraping the server's "/metrics" every second. Killed at destruction.
class prometheus_server {
  public:
    prometheus_server(const fs::path& folder, std::uint16_t target_port) : folder_(folder) {
        fs::create_directories(folder / "data");
        port_ = e2e::free_port();
        std::ofstream(folder / "prometheus.yml")
            << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
               "scrape_configs:\n  - job_name: aoa\n    metrics_path: /metrics\n"
               "    static_configs:\n      - targets: ['127.0.0.1:"
            << target_port << "']\n";
        const std::vector<std::string> argv = {
            PROMETHEUS_PROGRAM,
            "--config.file=" + (folder / "prometheus.yml").string(),
            "--storage.tsdb.path=" + (folder / "data").string(),
            "--web.listen-address=127.0.0.1:" + std::to_string(port_),
        };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (folder / "prometheus.log").string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) pid_ = -1;
    }
    ~prometheus_server() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    prometheus_server(const prometheus_server&) = delete;
    prometheus_server& operator=(const prometheus_server&) = delete;

    bool started() const { return pid_ > 0; }
    std::string log() const { return read_text(folder_ / "prometheus.log"); }

    // The instant query's result vector, or nothing while Prometheus does not answer.
    std::optional<json> query(const std::string& expression) const {
        try {
            const auto answer = e2e::get(port_, "/api/v1/query?query=" + expression);
            if (answer.status != 200) return std::nullopt;
            const auto body = answer.json();
            if (body.value("status", "") != "success") return std::nullopt;
            return body["data"]["result"];
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

  private:
    fs::path folder_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

json config_with(const json& settings) {
    json config = e2e::serial_link_config();
    for (const auto& [key, value] : settings.items()) config[key] = value;
    return config;
}

// The server on the UDP link with anchorsim's four demo anchors scanned and placed, and a
// position-stream client that keeps direction finding on.
class HealthTest : public ::testing::Test {
  protected:
    void start(const json& settings) {
        e2e::server_options options;
        options.config_json = config_with(settings).dump();
        server.emplace(options);
        auto site = e2e::start_simulated_site(*server);
        simulator = std::move(site.simulator);
        udp_port = site.udp_port;
        stream.emplace(server->port(), "/ws/angles");
    }

    json status() const {
        const auto answer = server->get("/api/status");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }

    // Polls the status until `holds` is true of it; the last status seen otherwise.
    bool status_until(const std::function<bool(const json&)>& holds, json& last,
                      std::chrono::milliseconds timeout = 30s) const {
        return e2e::wait_until(
            [&] {
                last = status();
                return holds(last);
            },
            timeout);
    }

    static const json* tag_of(const json& status, const std::string& id) {
        for (const auto& tag : status["tags"]) {
            if (tag["tag"] == id) return &tag;
        }
        return nullptr;
    }

    std::optional<e2e::server_process> server;
    std::unique_ptr<anchorsim_e2e::AnchorsimProcess> simulator;
    std::optional<e2e::ws_client> stream;
    int udp_port = 0;
};

TEST_F(HealthTest, StatusShowsAnchorsAndTagComeAndGoAndMetricsPassPromtool) {
    if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
    start({{"anchor_silent_s", 2}, {"tag_stale_s", 1}, {"tag_lost_s", 3}});

    json last;
    const auto all_online = [](const json& s) {
        if (s["anchors"].size() != 4) return false;
        for (const auto& anchor : s["anchors"]) {
            if (anchor["state"] != "online" || anchor["reports_per_s"].get<double>() <= 0) {
                return false;
            }
        }
        const json* tag = tag_of(s, kTag);
        return tag != nullptr && (*tag)["state"] == "live" && (*tag)["anchors"] == 4 &&
               (*tag)["updates_per_s"].get<double>() > 0;
    };
    ASSERT_TRUE(status_until(all_online, last)) << last.dump(1);

    std::set<std::string> macs;
    for (const auto& anchor : last["anchors"]) {
        macs.insert(anchor["mac"].get<std::string>());
        EXPECT_EQ(anchor["link"], "udp");
        EXPECT_EQ(anchor["configured"], true);
        EXPECT_EQ(anchor["parse_errors"], 0);
        EXPECT_GE(anchor["last_report_ms_ago"].get<std::int64_t>(), 0);
    }
    for (const auto& a : kDemoPlanAnchors) EXPECT_EQ(macs.count(a.mac), 1u) << a.mac;
    const auto& server_figures = last["server"];
    EXPECT_EQ(server_figures["mode"], "local");
    EXPECT_EQ(server_figures["link"], "udp");
    EXPECT_EQ(server_figures["ws_clients"], 1);
    EXPECT_GT(server_figures["reports_total"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(server_figures["reports_dropped"], 0);
    EXPECT_EQ(server_figures["log_records_dropped"], 0);
    EXPECT_FALSE(server_figures["version"].get<std::string>().empty());
    EXPECT_GE(server_figures["uptime_s"].get<std::int64_t>(), 0);
    const auto& history = server_figures["history"];
    EXPECT_EQ(history["recording"], true) << history;
    for (const char* count : {"rows_dropped", "rows_failed", "write_errors"}) {
        EXPECT_EQ(history[count], 0) << count;
    }
    EXPECT_TRUE(history["rows_written"].is_number_unsigned()) << history;
    EXPECT_TRUE(history["rows_pruned"].is_number_unsigned()) << history;
    EXPECT_TRUE(history["last_error"].is_null()) << history;

    // The metrics text, as Prometheus's own checker reads it.
    const auto metrics = server->get("/metrics");
    ASSERT_EQ(metrics.status, 200);
    EXPECT_EQ(metrics.header("content-type").value_or(""),
              "text/plain; version=0.0.4; charset=utf-8");
    for (const auto& a : kDemoPlanAnchors) {
        EXPECT_NE(metrics.body.find("aoa_anchor_reports_total{mac=\"" + std::string(a.mac)),
                  std::string::npos)
            << a.mac;
        EXPECT_NE(metrics.body.find("aoa_anchor_state{mac=\"" + std::string(a.mac) +
                                    "\",state=\"online\"} 1"),
                  std::string::npos);
    }
    EXPECT_NE(metrics.body.find("aoa_tags{state=\"live\"} 1"), std::string::npos);
    for (const char* name : {"aoa_history_recording 1", "aoa_history_rows_written_total",
                             "aoa_history_rows_dropped_total 0", "aoa_history_rows_failed_total 0",
                             "aoa_history_write_errors_total 0", "aoa_history_rows_pruned_total"}) {
        EXPECT_NE(metrics.body.find(name), std::string::npos) << name;
    }
    if (std::string(PROMTOOL_PROGRAM).empty()) {
        ADD_FAILURE() << "promtool is not installed (scripts/deps installs the prometheus package)";
    } else {
        const fs::path text = server->folder() / "metrics.txt";
        std::ofstream(text) << metrics.body;
        const auto check =
            run({PROMTOOL_PROGRAM, "check", "metrics"}, text, server->folder() / "promtool.txt");
        EXPECT_EQ(check.status, 0) << check.output << "\n" << metrics.body;
    }

    // The simulator stops: the anchors fall silent and the tag goes stale, then lost.
    simulator->interrupt();
    simulator->wait_for_exit();
    const auto all_gone_quiet = [](const json& s) {
        for (const auto& anchor : s["anchors"]) {
            if (anchor["state"] != "silent") return false;
        }
        const json* tag = tag_of(s, kTag);
        return tag != nullptr && (*tag)["state"] == "lost" && (*tag)["anchors"] == 0;
    };
    ASSERT_TRUE(status_until(all_gone_quiet, last)) << last.dump(1);
    const auto quiet_metrics = server->get("/metrics");
    EXPECT_NE(quiet_metrics.body.find("aoa_tags{state=\"lost\"} 1"), std::string::npos)
        << quiet_metrics.body;
}

TEST_F(HealthTest, APrometheusServerScrapesTheAnchorsReportCounts) {
    if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
    if (std::string(PROMETHEUS_PROGRAM).empty()) {
        GTEST_SKIP() << "the prometheus program is not installed (scripts/deps installs it)";
    }
    start(json::object());
    prometheus_server prometheus(server->folder() / "prometheus", server->port());
    ASSERT_TRUE(prometheus.started());

    // Every anchor's series, with reports counted, read back from Prometheus's own storage.
    json result;
    const bool scraped = e2e::wait_until(
        [&] {
            const auto answer = prometheus.query("aoa_anchor_reports_total%3E0");
            if (!answer) return false;
            result = *answer;
            return result.size() == 4;
        },
        60s);
    ASSERT_TRUE(scraped) << result.dump(1) << "\n" << prometheus.log();
    std::set<std::string> macs;
    for (const auto& series : result) {
        EXPECT_EQ(series["metric"]["job"], "aoa");
        macs.insert(series["metric"]["mac"].get<std::string>());
    }
    for (const auto& a : kDemoPlanAnchors) EXPECT_EQ(macs.count(a.mac), 1u) << a.mac;
    const auto up = prometheus.query("up");
    ASSERT_TRUE(up && up->size() == 1) << (up ? up->dump() : "");
    EXPECT_EQ((*up)[0]["value"][1], "1");
}

std::string bare(const char* mac) {
    std::string id;
    for (const char* c = mac; *c != '\0'; ++c) {
        if (*c != ':') id += *c;
    }
    return id;
}

TEST_F(HealthTest, MadeUpTagIdsLeaveAtMostMaxTags) {
    if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
    constexpr int kMaxTags = 40;
    constexpr int kMadeUp = 2000;
    start({{"max_tags", kMaxTags}});
    json last;
    ASSERT_TRUE(status_until([](const json& s) { return tag_of(s, kTag) != nullptr; }, last))
        << last.dump(1);

    const int fd = e2e::connect_loopback(static_cast<std::uint16_t>(udp_port), SOCK_DGRAM);
    for (int tag = 0; tag < kMadeUp; ++tag) {
        char id[13];
        std::snprintf(id, sizeof id, "DEAD%08X", static_cast<unsigned>(tag));
        const auto& anchor = kDemoPlanAnchors[tag % 4];
        const std::string line = df_report::create_uudf(
            id, 0, 0, bare(anchor.mac), "", std::nullopt, std::nullopt, df_report::now_ms());
        (void)::send(fd, line.data(), line.size(), 0);
        // A gentle pace, well within what the receive buffer holds.
        if (tag % 50 == 49) std::this_thread::sleep_for(5ms);
    }
    ::close(fd);

    // Most made-up ids are forgotten and the list never shows more than max_tags. The flood may
    // push out the real tag too (40 new ids come faster than its reports); heard again, it is
    // back in the list.
    const auto bounded = [&](const json& s) {
        EXPECT_LE(s["tags"].size(), static_cast<std::size_t>(kMaxTags));
        return s["server"]["tags_forgotten"].get<int>() >= kMadeUp - kMaxTags &&
               tag_of(s, kTag) != nullptr && (*tag_of(s, kTag))["state"] == "live";
    };
    ASSERT_TRUE(status_until(bounded, last, 60s))
        << last["server"].dump() << " tags: " << last["tags"].size();
    EXPECT_LE(last["tags"].size(), static_cast<std::size_t>(kMaxTags));
}

struct RefusalCase {
    const char* path;
    const char* header;
};

class ForeignRequests : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ForeignRequests, AreRefusedLikeEveryOtherEndpoint) {
    e2e::server_process server;
    EXPECT_EQ(server.get(GetParam().path).status, 200);
    const auto refused = server.get(GetParam().path, {GetParam().header});
    EXPECT_EQ(refused.status, 403) << refused.body;
}

INSTANTIATE_TEST_SUITE_P(Endpoints, ForeignRequests,
                         ::testing::Values(RefusalCase{"/api/status", "Host: attacker.example"},
                                           RefusalCase{"/metrics", "Host: attacker.example:5000"},
                                           RefusalCase{"/api/status",
                                                       "Sec-Fetch-Site: cross-site"}),
                         [](const auto& info) {
                             return std::string(info.index == 0   ? "StatusForeignHost"
                                                : info.index == 1 ? "MetricsForeignHost"
                                                                  : "StatusCrossSite");
                         });

}  // namespace
