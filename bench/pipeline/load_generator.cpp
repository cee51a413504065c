// Load generator for the direction-finding pipeline: starts the real server, sets up four anchors
// of the 6 m square over HTTP, opens "/ws/angles" and sends +UUDF datagrams to 127.0.0.1 for 1, 10
// and 100 tags, stepping the rate up until the server loses reports.
//
// How it measures:
// - loss: the server prints per-anchor report counts every second on its standard output; after a
//   step the generator waits for a printed all-zero count line (the queue has drained), sums the
//   counts printed since the step began and compares them with the datagrams it sent.
// - CPU per report: utime + stime of the server process (/proc/<pid>/stat) over the step, divided
//   by the reports counted.
// - latency: field 8 of every datagram carries its sequence number instead of a send time; it
//   comes back in each streamed record's param_debug.last_urc_dict.debug_parse_df_urc
//   .timestamp_sent_utc_ms as the newest report the listed pass had seen. A message carrying
//   marker m is the first to reflect every datagram up to m not yet reflected ("raw": send to
//   message arrival, which includes the wait for the 0.1 s stream tick). "Added" takes the tick
//   phase out: the message's timestamp_cc_utc_ms (the server's wall clock, rounded to the
//   millisecond, of the pass made for datagram m) minus the wall-clock send time of datagram m.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <df_report/report_writer.hpp>
#include <nlohmann/json.hpp>

#include "server_process.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using steady = std::chrono::steady_clock;

struct anchor_pose {
    const char* mac;
    const char* id;  // the report's anchor id: the MAC without colons
    double x, y, azimuth;
};
const anchor_pose kAnchors[] = {
    {"02:F1:A7:91:01:02", "02F1A7910102", 0, 0, 45},
    {"02:F1:A7:92:02:02", "02F1A7920202", 6, 0, 135},
    {"02:F1:A7:93:03:02", "02F1A7930302", 0, 6, 315},
    {"02:F1:A7:94:04:02", "02F1A7940402", 6, 6, 225},
};
constexpr std::size_t kAnchorCount = std::size(kAnchors);

struct options {
    std::vector<int> tag_counts{1, 10, 100};
    double step_seconds = 3;
    double growth = 1.5;
    int max_steps = 18;
    int refine_steps = 3;
};

double seconds_since(steady::time_point start) {
    return std::chrono::duration<double>(steady::now() - start).count();
}

std::int64_t wall_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// utime + stime of a process (/proc/<pid>/stat) or a thread (/proc/<pid>/task/<tid>/stat), in
// seconds.
double cpu_seconds(const std::filesystem::path& stat) {
    std::ifstream file(stat);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields after the command name (which may hold spaces) start at the last ')'.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int number = 3; number <= 15 && rest >> field; ++number) {
        if (number == 14 || number == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// utime + stime of each thread of a process, in seconds, by thread id.
std::map<std::string, double> thread_cpu_seconds(pid_t pid) {
    std::map<std::string, double> threads;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        threads[task.path().filename().string()] = cpu_seconds(task.path() / "stat");
    }
    return threads;
}

// The datagrams of one tag set: tag t from anchor a, true angles of a tag at a fixed position.
class datagram_source {
  public:
    explicit datagram_source(int tags) : tags_(tags) {
        for (int t = 0; t < tags; ++t) {
            char id[16];
            std::snprintf(id, sizeof id, "CAFE%08X", t + 1);
            ids_.emplace_back(id);
            // Tags on a grid inside the square, so every anchor sees them within +-90 degrees.
            const int side = static_cast<int>(std::ceil(std::sqrt(tags)));
            const double x = 1 + 4.0 * (t % side + 0.5) / side;
            const double y = 1 + 4.0 * (t / side + 0.5) / side;
            for (const auto& a : kAnchors) {
                const double bearing = std::atan2(y - a.y, x - a.x) * 180 / std::numbers::pi;
                double h = std::fmod(a.azimuth - bearing + 540, 360) - 180;
                azimuths_.push_back(h);
            }
        }
    }

    int tags() const { return tags_; }

    // Datagram `index` of the round-robin order (each tag from the four anchors in turn), with
    // `marker` in the send-time field.
    std::string make(std::uint64_t index, std::int64_t marker) const {
        const auto anchor = static_cast<std::size_t>(index % kAnchorCount);
        const auto tag = static_cast<std::size_t>((index / kAnchorCount) % tags_);
        return df_report::create_uudf(ids_[tag], azimuths_[tag * kAnchorCount + anchor], 0,
                                      kAnchors[anchor].id, "load", std::nullopt, std::nullopt,
                                      marker);
    }

  private:
    int tags_;
    std::vector<std::string> ids_;
    std::vector<double> azimuths_;
};

class udp_sender {
  public:
    explicit udp_sender(int port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("no UDP socket");
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            throw std::runtime_error("cannot address 127.0.0.1");
        }
    }
    ~udp_sender() { ::close(fd_); }
    udp_sender(const udp_sender&) = delete;
    udp_sender& operator=(const udp_sender&) = delete;

    void send(const std::string& text) const {
        // A refused send (ECONNREFUSED from an earlier ICMP) is retried once; the count decides.
        if (::send(fd_, text.data(), text.size(), 0) < 0) ::send(fd_, text.data(), text.size(), 0);
    }

  private:
    int fd_ = -1;
};

// One streamed message as the reader saw it.
struct message_seen {
    steady::time_point arrival;
    std::int64_t marker = -1;  // newest datagram sequence number reflected
    std::int64_t cc_ms = 0;    // server wall time of the pass that made the newest list
    std::size_t records = 0;
};

class stream_reader {
  public:
    explicit stream_reader(std::uint16_t port) : client_(port, "/ws/angles") {
        thread_ = std::thread([this] { run(); });
    }
    ~stream_reader() {
        stop_ = true;
        thread_.join();
        client_.close();
    }

    std::vector<message_seen> messages_since(std::size_t first) {
        std::lock_guard lock(mutex_);
        if (first >= messages_.size()) return {};
        return {messages_.begin() + static_cast<std::ptrdiff_t>(first), messages_.end()};
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }

  private:
    void run() {
        while (!stop_) {
            const auto text = client_.read_text(200ms);
            if (!text) continue;
            message_seen seen;
            seen.arrival = steady::now();
            try {
                const auto list = json::parse(*text);
                seen.records = list.size();
                if (!list.empty()) {
                    const auto& cc = list[0]["debug_calculate_coordinates"];
                    seen.cc_ms = cc["timestamp_cc_utc_ms"].get<std::int64_t>();
                    seen.marker = cc["param_debug"]["last_urc_dict"]["debug_parse_df_urc"]
                                    ["timestamp_sent_utc_ms"]
                                        .get<std::int64_t>();
                }
            } catch (const std::exception& error) {
                std::cerr << "unreadable message: " << error.what() << "\n";
                continue;
            }
            std::lock_guard lock(mutex_);
            messages_.push_back(seen);
        }
    }

    e2e::ws_client client_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<message_seen> messages_;
    std::thread thread_;
};

// The per-second count lines on the server's standard output: a line of the anchors' MACs, then a
// line of their counts, tab-separated.
struct count_block {
    std::size_t offset;  // where the MAC line starts
    std::uint64_t total;
};

std::vector<count_block> count_blocks(const std::string& output, std::size_t from) {
    std::vector<count_block> blocks;
    std::vector<std::pair<std::size_t, std::string>> lines;
    for (std::size_t begin = from; begin < output.size();) {
        const auto end = output.find('\n', begin);
        if (end == std::string::npos) break;  // a line still being written
        lines.emplace_back(begin, output.substr(begin, end - begin));
        begin = end + 1;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].second.find(kAnchors[0].mac) == std::string::npos) continue;
        const std::string& counts = lines[i + 1].second;
        std::uint64_t total = 0;
        bool numbers = !counts.empty();
        for (std::size_t p = 0; p < counts.size() && numbers;) {
            std::uint64_t value = 0;
            const auto [stop, error] =
                std::from_chars(counts.data() + p, counts.data() + counts.size(), value);
            if (error != std::errc()) numbers = false;
            total += value;
            p = static_cast<std::size_t>(stop - counts.data());
            if (p < counts.size()) {
                if (counts[p] != '\t') numbers = false;
                ++p;
            }
        }
        if (!numbers) continue;
        blocks.push_back({lines[i].first, total});
        ++i;
    }
    return blocks;
}

struct step_result {
    double rate = 0;
    std::uint64_t sent = 0;
    std::uint64_t counted = 0;
    double seconds = 0;
    double cpu = 0;
    double busiest_thread_cpu = 0;  // the reading loop's thread, in practice
    std::vector<double> raw_ms;     // send to first message reflecting it, every datagram
    std::vector<double> added_ms;   // pass time minus send time, one per message
    bool lossless() const { return counted == sent; }
};

// The server's 4 MiB receive buffer hides an overload for seconds, so a rate counts as sustained
// only when nothing was lost and no queue built up: nine in ten passes within this of their send.
constexpr double kQueueLimitMs = 20;

double percentile(std::vector<double> values, double p);

bool sustained(const step_result& s) {
    return s.lossless() && !s.added_ms.empty() && percentile(s.added_ms, 0.9) < kQueueLimitMs;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

class load_run {
  public:
    load_run(const datagram_source& source) : source_(source) {
        const int udp_port = e2e::free_udp_port();
        const auto link =
            server_.post_json("/api/udp", json{{"port", std::to_string(udp_port)}}.dump());
        if (link.status != 200) throw std::runtime_error("POST /api/udp: " + link.body);
        sender_.emplace(udp_port);

        // The scan listens for reports: keep the four anchors talking meanwhile.
        std::atomic<bool> scanning{true};
        std::thread talker([&] {
            for (std::uint64_t i = 0; scanning; ++i) {
                sender_->send(source_.make(i % kAnchorCount, 0));
                std::this_thread::sleep_for(5ms);
            }
        });
        std::optional<e2e::http_response> scan;
        try {
            scan = server_.get("/api/rescan");
        } catch (...) {
            scanning = false;
            talker.join();
            throw;
        }
        scanning = false;
        talker.join();
        if (scan->status != 200 || scan->json()["anchors"].size() != kAnchorCount) {
            throw std::runtime_error("GET /api/rescan: " + scan->body);
        }
        for (const auto& a : kAnchors) {
            const json config = {
                {"x", a.x},       {"y", a.y},        {"z", 0},        {"azimuthAngle", a.azimuth},
                {"tiltAngle", 0}, {"angleMin", -90}, {"angleMax", 90}};
            const auto answer =
                server_.post_json("/api/anchor", json{{"mac", a.mac}, {"config", config}}.dump());
            if (answer.status != 200) throw std::runtime_error("POST /api/anchor: " + answer.body);
        }
        reader_.emplace(server_.port());
    }

    // Sends until every tag is streamed, so each later report runs a full pass.
    void warm_up(double rate) {
        const auto deadline = steady::now() + 60s;
        while (steady::now() < deadline) {
            send_at(rate, 4 * kAnchorCount * static_cast<std::uint64_t>(source_.tags()));
            wait_until_drained(server_.output().size());
            const auto seen = reader_->messages_since(0);
            if (!seen.empty() && seen.back().records == static_cast<std::size_t>(source_.tags())) {
                return;
            }
        }
        throw std::runtime_error("the tags were never all streamed");
    }

    step_result step(double rate, double seconds) {
        step_result result;
        result.rate = rate;
        const std::size_t output_start = server_.output().size();
        const std::size_t message_start = reader_->count();
        const std::int64_t first_marker = next_marker_;
        const double cpu_start = cpu_seconds(process_stat());
        const auto threads_start = thread_cpu_seconds(server_.pid());
        const auto start = steady::now();
        result.sent = send_at(rate, static_cast<std::uint64_t>(rate * seconds));
        result.seconds = seconds_since(start);
        const std::size_t send_end = server_.output().size();
        // The tail still queued is worked off within a moment; take the CPU after it.
        const auto blocks = wait_until_drained(send_end);
        result.cpu = cpu_seconds(process_stat()) - cpu_start;
        for (const auto& [thread, seconds] : thread_cpu_seconds(server_.pid())) {
            const auto before = threads_start.find(thread);
            const double used = seconds - (before == threads_start.end() ? 0 : before->second);
            result.busiest_thread_cpu = std::max(result.busiest_thread_cpu, used);
        }
        for (const auto& block : count_blocks(server_.output(), output_start)) {
            if (block.offset < blocks) result.counted += block.total;
        }

        std::int64_t reflected = first_marker - 1;
        for (const auto& message : reader_->messages_since(message_start)) {
            if (message.marker <= reflected || message.marker >= next_marker_) continue;
            for (std::int64_t m = reflected + 1; m <= message.marker; ++m) {
                result.raw_ms.push_back(
                    std::chrono::duration<double, std::milli>(message.arrival - sent_at(m))
                        .count());
            }
            result.added_ms.push_back(static_cast<double>(message.cc_ms) -
                                      static_cast<double>(sent_wall_us(message.marker)) / 1000);
            reflected = message.marker;
        }
        return result;
    }

  private:
    // Sends `count` datagrams at `rate` per second, recording each one's send time.
    std::uint64_t send_at(double rate, std::uint64_t count) {
        const auto start = steady::now();
        std::uint64_t done = 0;
        while (done < count) {
            const auto due = std::min<std::uint64_t>(
                count, static_cast<std::uint64_t>(seconds_since(start) * rate) + 1);
            for (; done < due; ++done) {
                const std::int64_t marker = next_marker_++;
                const std::string text = source_.make(static_cast<std::uint64_t>(marker), marker);
                sends_.push_back({steady::now(), wall_us()});
                sender_->send(text);
            }
            std::this_thread::sleep_for(100us);
        }
        return count;
    }

    // Waits for an all-zero count line that begins after `after`; returns where it begins.
    std::size_t wait_until_drained(std::size_t after) {
        const auto deadline = steady::now() + 30s;
        while (steady::now() < deadline) {
            for (const auto& block : count_blocks(server_.output(), after)) {
                if (block.total == 0) return block.offset;
            }
            std::this_thread::sleep_for(50ms);
        }
        throw std::runtime_error("the server never went quiet");
    }

    std::filesystem::path process_stat() const {
        return "/proc/" + std::to_string(server_.pid()) + "/stat";
    }

    struct send_time {
        steady::time_point steady_time;
        std::int64_t wall;
    };
    steady::time_point sent_at(std::int64_t marker) const {
        return sends_[static_cast<std::size_t>(marker - 1)].steady_time;
    }
    std::int64_t sent_wall_us(std::int64_t marker) const {
        return sends_[static_cast<std::size_t>(marker - 1)].wall;
    }

    const datagram_source& source_;
    e2e::server_process server_;
    std::optional<udp_sender> sender_;
    std::optional<stream_reader> reader_;
    std::int64_t next_marker_ = 1;  // 0 marks the scan's datagrams
    std::vector<send_time> sends_;
};

void print_step(int tags, const step_result& s) {
    std::printf(
        "tags %3d  rate %8.0f/s  sent %8llu  counted %8llu  %s  cpu %6.1f us/report  "
        "busiest thread %3.0f%% of it  raw p50 %6.1f ms  added p50 %5.1f ms\n",
        tags, s.rate, static_cast<unsigned long long>(s.sent),
        static_cast<unsigned long long>(s.counted),
        sustained(s)   ? "ok   "
        : s.lossless() ? "QUEUE"
                       : "LOSS ",
        s.counted ? 1e6 * s.cpu / static_cast<double>(s.counted) : NAN,
        s.cpu > 0 ? 100 * s.busiest_thread_cpu / s.cpu : NAN, percentile(s.raw_ms, 0.5),
        percentile(s.added_ms, 0.5));
    std::fflush(stdout);
}

std::optional<step_result> best_rate(int tags, const options& opt) {
    const datagram_source source(tags);
    load_run run(source);
    const double start = std::min(2000.0, 40000.0 / tags);
    run.warm_up(start / 2);
    std::optional<step_result> best;
    double failed = 0;
    double rate = start;
    for (int i = 0; i < opt.max_steps; ++i) {
        auto s = run.step(rate, opt.step_seconds);
        print_step(tags, s);
        if (!sustained(s)) {
            failed = rate;
            break;
        }
        best = std::move(s);
        rate *= opt.growth;
    }
    // Narrow the gap between the last lossless and the first lossy rate.
    for (int i = 0; i < opt.refine_steps && best && failed > 0; ++i) {
        rate = std::sqrt(best->rate * failed);
        auto s = run.step(rate, opt.step_seconds);
        print_step(tags, s);
        if (sustained(s)) {
            best = std::move(s);
        } else {
            failed = rate;
        }
    }
    return best;
}

options parse(int argc, char** argv) {
    options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--tags") {
            opt.tag_counts.clear();
            std::istringstream list(value());
            for (std::string item; std::getline(list, item, ',');) {
                opt.tag_counts.push_back(std::stoi(item));
            }
        } else if (arg == "--seconds") {
            opt.step_seconds = std::stod(value());
        } else if (arg == "--growth") {
            opt.growth = std::stod(value());
        } else {
            throw std::invalid_argument(
                "usage: load_generator [--tags 1,10,100] [--seconds 3] "
                "[--growth 1.5]");
        }
    }
    for (int tags : opt.tag_counts) {
        if (tags < 1 || tags > 1000) throw std::invalid_argument("tags must be 1..1000");
    }
    if (opt.step_seconds <= 0 || opt.step_seconds > 60 || opt.growth <= 1) {
        throw std::invalid_argument("seconds must be in (0, 60], growth above 1");
    }
    return opt;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const options opt = parse(argc, argv);
        std::vector<std::pair<int, step_result>> table;
        for (int tags : opt.tag_counts) {
            if (auto best = best_rate(tags, opt)) table.emplace_back(tags, std::move(*best));
        }
        std::printf(
            "\n| tags | reports/s sustained | CPU per report | of it the busiest thread | "
            "raw latency p50 / p90 / p99 | added latency p50 / p90 |\n"
            "|---|---|---|---|---|---|\n");
        for (const auto& [tags, s] : table) {
            std::printf(
                "| %d | %.0f | %.1f us | %.0f%% | %.1f / %.1f / %.1f ms | %.1f / "
                "%.1f ms |\n",
                tags, s.rate, 1e6 * s.cpu / static_cast<double>(s.counted),
                100 * s.busiest_thread_cpu / s.cpu, percentile(s.raw_ms, 0.5),
                percentile(s.raw_ms, 0.9), percentile(s.raw_ms, 0.99), percentile(s.added_ms, 0.5),
                percentile(s.added_ms, 0.9));
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "load_generator: " << error.what() << "\n";
        return 1;
    }
}
