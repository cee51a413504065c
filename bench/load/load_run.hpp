#pragma once
// One load run: the real server in a temporary folder, linked to UDP, its anchors found by a scan
// and configured, "/ws/angles" open, and paced +UUDF datagrams to 127.0.0.1 with a sequence
// number in every one. Measures what the server counted, what the kernel dropped, the server's
// CPU time and memory, and the latency from datagram to streamed message.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "anchor_ring.hpp"
#include "proc_stats.hpp"
#include "udp_senders.hpp"

namespace e2e {
class server_process;
}

namespace load {

struct run_setup {
    int anchors = 4;
    int tags = 1;
    // Another build's server program; the build's own when empty.
    std::optional<std::filesystem::path> server_program;
    // Turns the server's dump log on, which lists every pass with the sequence number that made
    // it (see load_run::stop_and_check_sequences). It costs the server time of its own.
    bool dump_log = false;
    // Keys of "config.json" that differ from the harness's defaults ("engine_log", "log_max_mib").
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    // Publishing to this broker, under the site "bench", while the run goes on.
    std::optional<std::string> mqtt_url;
    // The tags sway by a few degrees, so their positions keep changing (see datagram_source).
    bool moving_tags = false;
    // With moving_tags: the positions change every this many rounds.
    int sway_rounds = 4;
    // How many anchors hear each tag (0: every anchor; see datagram_source); each tag is still
    // positioned, from the anchors that hear it.
    int heard_by = 0;
    // The anchors stand on this many floors (see anchor_ring); each anchor's configuration names
    // its floor.
    int floors = 1;
    // A client of "/ws/positions" counts the bytes and messages it receives.
    bool positions_client = false;
    // A client of "/ws/angles" that only reads and discards counts what it receives.
    bool plain_angles_client = false;
    // False: no "/ws/angles" client (its messages pass a client's limit at a few thousand tags);
    // the settings must then keep the reading loop running ("run_without_clients"), and only
    // the warm-up and the memory figures are of use.
    bool stream = true;
    // The threads that send the measured steps (the warm-up and the scan use the first alone).
    sender_options senders;
    // The server's threads run on these cores (empty: wherever the generator may run).
    std::vector<int> server_cores;
};

// SIGSTOP for `length` once `at_fraction` of a step's datagrams have been sent, then SIGCONT.
struct pause_plan {
    std::chrono::milliseconds length{200};
    double at_fraction = 0.5;
};

// One streamed message as the reader saw it.
struct message_seen {
    std::chrono::steady_clock::time_point arrival;
    std::int64_t marker = -1;  // newest datagram sequence number reflected
    std::int64_t cc_ms = 0;    // server wall time of the pass that made the newest list
    std::size_t records = 0;
};

struct step_result {
    double rate = 0;
    std::uint64_t sent = 0;
    std::uint64_t counted = 0;          // by the server's per-second statistics
    double send_seconds = 0;            // the sending alone
    double cpu = 0;                     // server CPU seconds from the start until the queue drained
    double cpu_while_sending = 0;       // server CPU seconds over the sending alone
    double busiest_thread_cpu = 0;      // the reading loop's thread, in practice
    std::uint64_t socket_drops = 0;     // the server's socket, /proc/net/udp
    std::uint64_t rcvbuf_errors = 0;    // the host's, /proc/net/snmp (other programs' too)
    std::uint64_t in_errors = 0;        // likewise
    std::size_t messages = 0;           // websocket messages over the step
    std::uint64_t positions_bytes = 0;  // "/ws/positions" payload bytes over the step
    std::size_t positions_messages = 0;  // and its messages
    std::size_t positions_entries = 0;   // and the tag entries in them
    double positions_seconds = 0;        // the window they were counted over
    std::uint64_t plain_bytes = 0;       // the plain "/ws/angles" client's, over the sending
    std::size_t plain_messages = 0;
    std::int64_t first_marker = 0;  // sequence numbers of the step: first..last
    std::int64_t last_marker = -1;
    std::vector<double> raw_ms;    // send to the first message reflecting it, every datagram
    std::vector<double> added_ms;  // pass time minus send time, one per message

    bool lossless() const { return counted == sent && socket_drops == 0; }
    // What the sender reached: one thread writing datagrams falls short of high rates.
    double sent_rate() const;
    bool sender_kept_up() const { return sent_rate() >= kSenderShortfall * rate; }
    static constexpr double kSenderShortfall = 0.95;
    double cpu_us_per_report() const;
    // Share of one core over the sending, in percent.
    double cpu_percent() const;
};

// Nearest-rank percentile, p in 0..1; NaN for no values.
double percentile(std::vector<double> values, double p);

// Nothing lost and no queue building up (see the definition).
bool sustained(const step_result& step);

struct sequence_check {
    std::uint64_t expected = 0;
    std::uint64_t missing = 0;
    std::uint64_t repeated = 0;
};

class load_run {
  public:
    explicit load_run(const run_setup& setup);
    ~load_run();
    load_run(const load_run&) = delete;
    load_run& operator=(const load_run&) = delete;

    // Sends until every tag is streamed, so each later report runs a full pass. Paced by the
    // server's receive queue, so it loses nothing however slow the passes are.
    void warm_up();

    // Sends `seconds` worth of datagrams at `rate` and waits until the server went quiet.
    step_result step(double rate, double seconds, std::optional<pause_plan> pause = {});

    // The start of a measured window, for runs that sample while they send (begin, send, finish).
    struct window;
    window begin();
    // Sends `count` datagrams at `rate` per second.
    void send_at(double rate, std::uint64_t count, std::optional<pause_plan> pause = {});
    step_result finish(const window& start, double rate);

    pid_t server_pid() const;
    memory_use server_memory() const;
    std::vector<message_seen> messages_since(std::size_t first) const;
    std::size_t message_count() const;

    // Stops the server in an orderly way, so it writes out its dump log, and checks that every
    // sequence number first..last made exactly one pass. Needs run_setup::dump_log.
    sequence_check stop_and_check_sequences(std::int64_t first, std::int64_t last);
    // Stops the server with SIGINT, so it writes out and closes its logs; throws when it does not
    // end.
    void stop_server();
    // The server's working folder, which holds its logs.
    const std::filesystem::path& server_folder() const;

  private:
    class stream_reader;
    class counting_reader;
    struct send_time {
        std::chrono::steady_clock::time_point steady_time;
        std::int64_t wall_us;
    };

    std::size_t wait_until_drained(std::size_t output_from);
    // Throws when the server closed the position stream.
    void expect_stream() const;
    void send_one();

    datagram_source source_;
    std::unique_ptr<e2e::server_process> server_;
    int udp_port_ = 0;
    std::unique_ptr<udp_senders> sender_;
    std::unique_ptr<stream_reader> reader_;
    std::unique_ptr<counting_reader> positions_;
    std::unique_ptr<counting_reader> plain_angles_;
    std::int64_t next_marker_ = 1;  // 0 marks the scan's datagrams
    std::vector<send_time> sends_;  // by marker - 1
};

struct load_run::window {
    std::size_t output_start = 0;
    std::size_t message_start = 0;
    std::int64_t first_marker = 0;
    double cpu_start = 0;
    std::map<std::string, double> threads_start;
    std::chrono::steady_clock::time_point start;
    socket_state socket_start;
    udp_counters host_start;
    std::uint64_t positions_bytes = 0;
    std::size_t positions_messages = 0;
    std::size_t positions_entries = 0;
    std::uint64_t plain_bytes = 0;
    std::size_t plain_messages = 0;
};

}  // namespace load
