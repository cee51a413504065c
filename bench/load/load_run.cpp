// How a run measures:
// - loss: the server prints per-anchor report counts every second on its standard output; after
//   the sending the run waits for a printed all-zero count line (the queue has drained), sums the
//   counts printed since the window began and compares them with the datagrams it sent. The
//   server socket's drop counter (/proc/net/udp) and the host's RcvbufErrors and InErrors
//   (/proc/net/snmp, every socket's) are taken as deltas over the window.
// - CPU: utime + stime of the server process (/proc/<pid>/stat), and of its busiest thread.
// - latency: field 8 of every datagram carries its sequence number instead of a send time; it
//   comes back in each streamed record's param_debug.last_urc_dict.timestamp_sent_utc_ms as the
//   report of the pass that solved that record; the highest in a message is the newest report
//   the list had seen. A message carrying marker m is the first to reflect every datagram up to m
//   not yet reflected ("raw": send to message arrival, which includes the wait for the 0.1 s
//   stream tick). "Added" takes the tick phase out: the timestamp_cc_utc_ms of the record with
//   marker m (the server's wall clock, rounded to the millisecond, of the pass made for datagram
//   m) minus the wall-clock send time of datagram m.
#include "load_run.hpp"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "loopback_socket.hpp"
#include "server_process.hpp"
#include "ws_client.hpp"

namespace load {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point start) {
    return std::chrono::duration<double>(steady::now() - start).count();
}

std::int64_t wall_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The integer after the first (or, with `last`, the last) `"key":` in compact JSON text.
std::optional<std::int64_t> number_after(std::string_view text, std::string_view key,
                                         bool last = false) {
    const auto at = last ? text.rfind(key) : text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const char* begin = text.data() + at + key.size();
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    if (error != std::errc() || end == begin) return std::nullopt;
    return value;
}

std::size_t occurrences(std::string_view text, std::string_view key) {
    std::size_t count = 0;
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        ++count;
    }
    return count;
}

constexpr std::string_view kCcKey = "\"timestamp_cc_utc_ms\":";
constexpr std::string_view kSentKey = "\"timestamp_sent_utc_ms\":";
constexpr std::string_view kRecordKey = "\"beaconId\":";

// The newest pass a message reflects: each record carries the calculation time and the report of
// the pass that solved it (a tag's record is reused until one of its own reports comes), so the
// newest is the record with the highest marker. At 1000 tags a message is megabytes: the fields
// are found by text, not by parsing; in a record the calculation time comes before its report.
struct newest_record {
    std::int64_t cc_ms = 0;
    std::int64_t marker = -1;
};

newest_record newest_pass(std::string_view text) {
    newest_record newest;
    for (auto at = text.find(kCcKey); at != std::string_view::npos;
         at = text.find(kCcKey, at + 1)) {
        const auto record = text.substr(at);
        const auto cc = number_after(record, kCcKey);
        const auto marker = number_after(record, kSentKey);
        if (cc && marker && *marker > newest.marker) newest = {*cc, *marker};
    }
    return newest;
}

// The per-second count lines on the server's standard output: a line of the anchors' MACs, then
// a line of their counts, tab-separated.
struct count_block {
    std::size_t offset;  // where the MAC line starts
    std::uint64_t total;
};

std::vector<count_block> count_blocks(const std::string& output, std::size_t from,
                                      const std::string& first_mac) {
    std::vector<count_block> blocks;
    std::vector<std::pair<std::size_t, std::string_view>> lines;
    const std::string_view all(output);
    for (std::size_t begin = from; begin < output.size();) {
        const auto end = output.find('\n', begin);
        if (end == std::string::npos) break;  // a line still being written
        lines.emplace_back(begin, all.substr(begin, end - begin));
        begin = end + 1;
    }
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].second.find(first_mac) == std::string_view::npos) continue;
        const std::string_view counts = lines[i + 1].second;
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

// A rate counts as sustained only when nothing was lost and no queue built up: the server's 4 MiB
// receive buffer hides an overload for seconds. Nine in ten passes must run within this of their
// send, plus two passes' worth of the reading loop's time (at 1000 tags one pass takes several
// milliseconds by itself).
constexpr double kQueueLimitMs = 20;

// The warm-up keeps the server's receive queue below this, so it never overflows.
constexpr std::uint64_t kWarmUpQueueBytes = 256 * 1024;

}  // namespace

double step_result::cpu_us_per_report() const {
    return counted ? 1e6 * cpu / static_cast<double>(counted) : NAN;
}

double step_result::sent_rate() const {
    return send_seconds > 0 ? static_cast<double>(sent) / send_seconds : 0;
}

double step_result::cpu_percent() const {
    return send_seconds > 0 ? 100 * cpu_while_sending / send_seconds : NAN;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[index];
}

bool sustained(const step_result& step) {
    if (!step.lossless() || step.added_ms.empty() || step.counted == 0) return false;
    const double pass_ms = 1000 * step.busiest_thread_cpu / static_cast<double>(step.counted);
    return percentile(step.added_ms, 0.9) < kQueueLimitMs + 2 * pass_ms;
}

class load_run::stream_reader {
  public:
    explicit stream_reader(std::uint16_t port) : client_(port, "/ws/angles") {
        thread_ = std::thread([this] { run(); });
    }
    ~stream_reader() {
        stop_ = true;
        thread_.join();
        if (!closed_) client_.close();
    }
    stream_reader(const stream_reader&) = delete;
    stream_reader& operator=(const stream_reader&) = delete;

    std::vector<message_seen> since(std::size_t first) const {
        std::lock_guard lock(mutex_);
        if (first >= messages_.size()) return {};
        return {messages_.begin() + static_cast<std::ptrdiff_t>(first), messages_.end()};
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return messages_.size();
    }
    // True once the server closed the stream.
    bool closed() const { return closed_; }

  private:
    void run() {
        while (!stop_) {
            const auto text = client_.read_text(200ms);
            if (client_.ended()) {
                closed_ = true;
                return;
            }
            if (!text) continue;
            message_seen seen;
            seen.arrival = steady::now();
            seen.records = occurrences(*text, kRecordKey);
            const newest_record newest = newest_pass(*text);
            seen.cc_ms = newest.cc_ms;
            seen.marker = newest.marker;
            std::lock_guard lock(mutex_);
            messages_.push_back(seen);
        }
    }

    e2e::ws_client client_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    mutable std::mutex mutex_;
    std::vector<message_seen> messages_;
    std::thread thread_;
};

// Counts what one client of a stream receives: the lean position stream (and the tag entries in
// it), or a plain client of "/ws/angles" that only reads and discards (no entry key).
class load_run::counting_reader {
  public:
    struct totals {
        std::uint64_t bytes = 0;
        std::size_t messages = 0;
        std::size_t entries = 0;
    };

    counting_reader(std::uint16_t port, const std::string& path, std::string entry_key)
        : client_(port, path), entry_key_(std::move(entry_key)) {
        thread_ = std::thread([this] { run(); });
    }
    ~counting_reader() {
        stop_ = true;
        thread_.join();
        if (!client_.ended()) client_.close();
    }
    counting_reader(const counting_reader&) = delete;
    counting_reader& operator=(const counting_reader&) = delete;

    totals now() const {
        std::lock_guard lock(mutex_);
        return totals_;
    }

  private:
    void run() {
        while (!stop_ && !client_.ended()) {
            const auto text = client_.read_text(200ms);
            if (!text) continue;
            const std::size_t entries = entry_key_.empty() ? 0 : occurrences(*text, entry_key_);
            std::lock_guard lock(mutex_);
            totals_.bytes += text->size();
            ++totals_.messages;
            totals_.entries += entries;
        }
    }

    e2e::ws_client client_;
    const std::string entry_key_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    totals totals_;
    std::thread thread_;
};

load_run::load_run(const run_setup& setup)
    : source_(anchor_ring(setup.anchors, setup.floors), setup.tags, setup.moving_tags,
              setup.heard_by, setup.sway_rounds) {
    e2e::server_options options;
    options.program = setup.server_program;
    if (!setup.settings.empty()) {
        auto config = e2e::serial_link_config();
        config.update(setup.settings);
        options.config_json = config.dump();
    }
    server_ = std::make_unique<e2e::server_process>(options);
    if (!setup.server_cores.empty()) pin_process(server_->pid(), setup.server_cores);
    udp_port_ = e2e::free_udp_port();
    const auto link =
        server_->post_json("/api/udp", json{{"port", std::to_string(udp_port_)}}.dump());
    if (link.status != 200) throw std::runtime_error("POST /api/udp: " + link.body);
    sender_ = std::make_unique<udp_senders>(static_cast<std::uint16_t>(udp_port_), setup.senders);

    // The scan listens for reports: keep every anchor talking meanwhile.
    const auto& anchors = source_.anchors();
    std::atomic<bool> scanning{true};
    std::thread talker([&] {
        for (std::uint64_t i = 0; scanning; ++i) {
            sender_->send_one(source_.make_from(i % anchors.size(), 0));
            if (i % anchors.size() == 0) std::this_thread::sleep_for(5ms);
        }
    });
    std::optional<e2e::http_response> scan;
    try {
        scan = server_->get("/api/rescan");
    } catch (...) {
        scanning = false;
        talker.join();
        throw;
    }
    scanning = false;
    talker.join();
    if (scan->status != 200 || scan->json()["anchors"].size() != anchors.size()) {
        throw std::runtime_error("GET /api/rescan: " + scan->body);
    }
    for (const auto& a : anchors) {
        const json config = {
            {"x", a.x},       {"y", a.y},        {"z", 0},         {"azimuthAngle", a.azimuth},
            {"tiltAngle", 0}, {"angleMin", -90}, {"angleMax", 90}, {"floor", a.floor}};
        const auto answer =
            server_->post_json("/api/anchor", json{{"mac", a.mac}, {"config", config}}.dump());
        if (answer.status != 200) throw std::runtime_error("POST /api/anchor: " + answer.body);
    }
    if (setup.dump_log) {
        const auto answer = server_->post_json("/api/logging", json{{"logging", true}}.dump());
        if (answer.status != 200) throw std::runtime_error("POST /api/logging: " + answer.body);
    }
    if (setup.mqtt_url) {
        const auto answer = server_->post_json(
            "/api/mqtt",
            json{{"enabled", true}, {"url", *setup.mqtt_url}, {"site", "bench"}}.dump());
        if (answer.status != 200) throw std::runtime_error("POST /api/mqtt: " + answer.body);
        const bool connected = e2e::wait_until(
            [&] { return server_->get("/api/mqtt").json()["connection"]["state"] == "connected"; },
            30000ms);
        if (!connected) throw std::runtime_error("the server did not connect to the broker");
    }
    if (setup.stream) reader_ = std::make_unique<stream_reader>(server_->port());
    if (setup.positions_client) {
        positions_ =
            std::make_unique<counting_reader>(server_->port(), "/ws/positions", "\"tag\":");
    }
    if (setup.plain_angles_client) {
        plain_angles_ = std::make_unique<counting_reader>(server_->port(), "/ws/angles", "");
    }
}

load_run::~load_run() = default;

pid_t load_run::server_pid() const {
    return server_->pid();
}

memory_use load_run::server_memory() const {
    return process_memory(server_->pid());
}

std::vector<message_seen> load_run::messages_since(std::size_t first) const {
    return reader_->since(first);
}

std::size_t load_run::message_count() const {
    return reader_->count();
}

void load_run::send_one() {
    const std::int64_t marker = next_marker_++;
    const std::string text = source_.make(static_cast<std::uint64_t>(marker), marker);
    sends_.push_back({steady::now(), wall_us()});
    sender_->send_one(text);
}

void load_run::warm_up() {
    const auto deadline = steady::now() + 600s;
    // A tag's first report from an anchor makes no pass; its second one gives the first median.
    std::uint64_t rounds = reader_ ? 2 : 3;
    while (steady::now() < deadline) {
        const std::size_t output_from = server_->output().size();
        for (std::uint64_t i = 0; i < rounds * source_.round(); ++i) {
            if (i % 32 == 0) {
                while (true) {
                    const auto socket = udp_socket(udp_port_);
                    if (!socket || socket->queued_bytes < kWarmUpQueueBytes) break;
                    expect_stream();
                    if (steady::now() > deadline) throw std::runtime_error("the server stalled");
                    std::this_thread::sleep_for(5ms);
                }
            }
            send_one();
        }
        wait_until_drained(output_from);
        // Without a stream nothing shows the tags: three rounds solve every one.
        if (!reader_) return;
        // A message made after the queue drained shows the whole tag set: every tag positioned.
        const std::size_t seen = reader_->count();
        if (!e2e::wait_until([&] { return reader_->count() > seen + 1; }, 10s)) {
            throw std::runtime_error("the stream stopped during the warm-up");
        }
        const auto last = reader_->since(reader_->count() - 1);
        if (!last.empty() && last.back().records == static_cast<std::size_t>(source_.tags())) {
            return;
        }
        rounds = 1;
    }
    throw std::runtime_error("the tags were never all streamed");
}

load_run::window load_run::begin() {
    window w;
    w.output_start = server_->output().size();
    w.message_start = reader_->count();
    w.first_marker = next_marker_;
    w.cpu_start = process_cpu_seconds(server_->pid());
    w.threads_start = thread_cpu_seconds(server_->pid());
    w.socket_start = udp_socket(udp_port_).value_or(socket_state{});
    w.host_start = host_udp_counters();
    if (positions_) {
        const auto totals = positions_->now();
        w.positions_bytes = totals.bytes;
        w.positions_messages = totals.messages;
        w.positions_entries = totals.entries;
    }
    if (plain_angles_) {
        const auto totals = plain_angles_->now();
        w.plain_bytes = totals.bytes;
        w.plain_messages = totals.messages;
    }
    w.start = steady::now();
    return w;
}

void load_run::send_at(double rate, std::uint64_t count, std::optional<pause_plan> pause) {
    const std::int64_t first = next_marker_;
    sends_.resize(sends_.size() + count);
    const auto pause_after =
        pause ? static_cast<std::uint64_t>(pause->at_fraction * static_cast<double>(count))
              : count + 1;
    std::optional<steady::time_point> stopped_at;
    bool resumed = false;
    sender_->send_paced(
        rate, count,
        [&](std::uint64_t i) {
            const auto marker = first + static_cast<std::int64_t>(i);
            return source_.make(static_cast<std::uint64_t>(marker), marker);
        },
        [&](std::uint64_t i, std::uint64_t stride, unsigned n, steady::time_point at,
            std::int64_t wall) {
            // Each thread writes the slots of its own indices only.
            for (unsigned m = 0; m < n; ++m) {
                sends_[static_cast<std::size_t>(first - 1) + i + m * stride] = {at, wall};
            }
        },
        [&](std::uint64_t sent) {
            if (!pause || pause_after >= count) return false;
            if (sent >= pause_after && !stopped_at) {
                server_->send_signal(SIGSTOP);
                stopped_at = steady::now();
            }
            if (stopped_at && !resumed && steady::now() - *stopped_at >= pause->length) {
                server_->send_signal(SIGCONT);
                resumed = true;
            }
            return !resumed;
        });
    next_marker_ += static_cast<std::int64_t>(count);
}

step_result load_run::finish(const window& w, double rate) {
    expect_stream();
    step_result result;
    result.rate = rate;
    result.send_seconds = seconds_since(w.start);
    result.cpu_while_sending = process_cpu_seconds(server_->pid()) - w.cpu_start;
    result.first_marker = w.first_marker;
    result.last_marker = next_marker_ - 1;
    result.sent = static_cast<std::uint64_t>(next_marker_ - w.first_marker);
    if (positions_) {
        // Over the sending alone: the stream sends nothing once the positions stop changing.
        const auto totals = positions_->now();
        result.positions_bytes = totals.bytes - w.positions_bytes;
        result.positions_messages = totals.messages - w.positions_messages;
        result.positions_entries = totals.entries - w.positions_entries;
        result.positions_seconds = result.send_seconds;
    }
    if (plain_angles_) {
        const auto totals = plain_angles_->now();
        result.plain_bytes = totals.bytes - w.plain_bytes;
        result.plain_messages = totals.messages - w.plain_messages;
    }
    const std::size_t send_end = server_->output().size();

    // The tail still queued is worked off within a moment; take the CPU after it.
    const std::size_t drained = wait_until_drained(send_end);
    result.cpu = process_cpu_seconds(server_->pid()) - w.cpu_start;
    for (const auto& [thread, seconds] : thread_cpu_seconds(server_->pid())) {
        const auto before = w.threads_start.find(thread);
        const double used = seconds - (before == w.threads_start.end() ? 0 : before->second);
        result.busiest_thread_cpu = std::max(result.busiest_thread_cpu, used);
    }
    for (const auto& block :
         count_blocks(server_->output(), w.output_start, source_.anchors().front().mac)) {
        if (block.offset < drained) result.counted += block.total;
    }
    const auto socket = udp_socket(udp_port_).value_or(socket_state{});
    result.socket_drops = socket.drops - w.socket_start.drops;
    const auto host = host_udp_counters();
    result.rcvbuf_errors = host.rcvbuf_errors - w.host_start.rcvbuf_errors;
    result.in_errors = host.in_errors - w.host_start.in_errors;

    const auto messages = reader_->since(w.message_start);
    result.messages = messages.size();
    std::int64_t reflected = w.first_marker - 1;
    for (const auto& message : messages) {
        if (message.marker <= reflected || message.marker >= next_marker_) continue;
        for (std::int64_t m = reflected + 1; m <= message.marker; ++m) {
            const auto& sent = sends_[static_cast<std::size_t>(m - 1)];
            result.raw_ms.push_back(
                std::chrono::duration<double, std::milli>(message.arrival - sent.steady_time)
                    .count());
        }
        const auto& sent = sends_[static_cast<std::size_t>(message.marker - 1)];
        result.added_ms.push_back(static_cast<double>(message.cc_ms) -
                                  static_cast<double>(sent.wall_us) / 1000);
        reflected = message.marker;
    }
    return result;
}

step_result load_run::step(double rate, double seconds, std::optional<pause_plan> pause) {
    const window w = begin();
    send_at(rate, static_cast<std::uint64_t>(std::llround(rate * seconds)), pause);
    return finish(w, rate);
}

std::size_t load_run::wait_until_drained(std::size_t output_from) {
    const auto deadline = steady::now() + 120s;
    const std::string& first_mac = source_.anchors().front().mac;
    while (steady::now() < deadline) {
        for (const auto& block : count_blocks(server_->output(), output_from, first_mac)) {
            if (block.total == 0) return block.offset;
        }
        expect_stream();
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error("the server never went quiet");
}

void load_run::expect_stream() const {
    if (!reader_ || !reader_->closed()) return;
    // Closing the stream stops the reading loop, so nothing after it would be measured.
    std::string reason = server_->log();
    const auto last = reason.rfind("WARNING:");
    reason = last == std::string::npos ? "" : reason.substr(last, reason.find('\n', last) - last);
    throw std::runtime_error("the server closed the position stream: " + reason);
}

void load_run::stop_server() {
    reader_.reset();
    server_->send_signal(SIGINT);
    if (!server_->wait_for_exit()) throw std::runtime_error("the server did not stop on SIGINT");
}

const std::filesystem::path& load_run::server_folder() const {
    return server_->folder();
}

sequence_check load_run::stop_and_check_sequences(std::int64_t first, std::int64_t last) {
    stop_server();
    if (!std::filesystem::exists(server_->folder() / "df_log.json")) {
        throw std::runtime_error("no df_log.json");
    }
    // A long run fills more than one file: "df_log.json", then the full ones "df_log.1.json", ...
    std::vector<std::filesystem::path> files{server_->folder() / "df_log.json"};
    for (int n = 1;; ++n) {
        const auto full = server_->folder() / ("df_log." + std::to_string(n) + ".json");
        if (!std::filesystem::exists(full)) break;
        files.push_back(full);
    }
    std::vector<std::uint32_t> seen(
        static_cast<std::size_t>(std::max<std::int64_t>(0, last - first + 1)));
    for (const auto& name : files) {
        std::ifstream file(name);
        for (std::string line; std::getline(file, line);) {
            if (line.empty() || line.front() != '{') continue;
            // Every sequence number in one record is that of the report that made the pass.
            const auto marker = number_after(line, kSentKey, /*last=*/true);
            if (!marker || *marker < first || *marker > last) continue;
            ++seen[static_cast<std::size_t>(*marker - first)];
        }
    }
    sequence_check check;
    check.expected = seen.size();
    for (const auto times : seen) {
        if (times == 0) ++check.missing;
        if (times > 1) ++check.repeated;
    }
    return check;
}

}  // namespace load
