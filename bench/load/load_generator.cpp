// Load generator for the direction-finding pipeline: drives the real server with +UUDF datagrams
// to 127.0.0.1 and measures sustained rate, CPU, memory, losses and latency (see load_run.cpp).
// Modes: the scale table (default), a fixed rate (--rate), a soak (--soak-minutes) and a pause
// of the server under load (--pause-ms), and the loopback limit of one and of several senders
// (--loopback-limit). --senders N sends from N threads, --sender-cores and --server-cores pin.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <sched.h>

#include <CLI/CLI.hpp>

#include "load_modes.hpp"
#include "loopback_limit.hpp"
#include "mqtt_watch.hpp"

namespace {

using load::step_result;

const char* verdict(const step_result& s) {
    if (!s.lossless()) return "LOSS ";
    return load::sustained(s) ? "ok   " : "QUEUE";
}

void print_step(const load::run_setup& setup, const step_result& s) {
    std::printf(
        "anchors %2d  tags %4d  rate %8.0f/s  sent %8llu (at %6.0f/s)  counted %8llu  drops %llu  "
        "RcvbufErrors %llu  %s  cpu %7.1f us/report  busiest thread %3.0f%%  "
        "raw p50 %6.1f ms  added p50 %6.1f ms  p90 %6.1f ms\n",
        setup.anchors, setup.tags, s.rate, static_cast<unsigned long long>(s.sent), s.sent_rate(),
        static_cast<unsigned long long>(s.counted), static_cast<unsigned long long>(s.socket_drops),
        static_cast<unsigned long long>(s.rcvbuf_errors), verdict(s), s.cpu_us_per_report(),
        s.cpu > 0 ? 100 * s.busiest_thread_cpu / s.cpu : NAN, load::percentile(s.raw_ms, 0.5),
        load::percentile(s.added_ms, 0.5), load::percentile(s.added_ms, 0.9));
    std::fflush(stdout);
}

std::string losses(const step_result& s) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "%lld lost (sent %llu, counted %llu), socket drops %llu, "
                  "RcvbufErrors +%llu, InErrors +%llu",
                  static_cast<long long>(s.sent) - static_cast<long long>(s.counted),
                  static_cast<unsigned long long>(s.sent),
                  static_cast<unsigned long long>(s.counted),
                  static_cast<unsigned long long>(s.socket_drops),
                  static_cast<unsigned long long>(s.rcvbuf_errors),
                  static_cast<unsigned long long>(s.in_errors));
    return text;
}

void print_latency(const step_result& s) {
    std::printf("added latency p50 / p99: %.1f / %.1f ms; raw p50 / p99: %.1f / %.1f ms\n",
                load::percentile(s.added_ms, 0.5), load::percentile(s.added_ms, 0.99),
                load::percentile(s.raw_ms, 0.5), load::percentile(s.raw_ms, 0.99));
}

// The step above the sustained rate: why it failed, with its own loss counts.
std::string failure(const load::capacity& found) {
    char text[160];
    if (found.sender_limited) {
        std::snprintf(text, sizeof text, "the sender's limit: %.0f/s asked, %.0f/s sent",
                      found.best->rate, found.best->sent_rate());
        return text;
    }
    const auto& s = found.first_failure;
    if (!s) return "none within the grid";
    std::snprintf(text, sizeof text, "%.0f/s: %s, %lld lost, %llu dropped, RcvbufErrors +%llu",
                  s->rate, s->lossless() ? "queue" : "loss",
                  static_cast<long long>(s->sent) - static_cast<long long>(s->counted),
                  static_cast<unsigned long long>(s->socket_drops),
                  static_cast<unsigned long long>(s->rcvbuf_errors));
    return text;
}

double mib(std::uint64_t kib) {
    return static_cast<double>(kib) / 1024;
}

int scale_table(const std::vector<int>& anchor_counts, const std::vector<int>& tag_counts,
                const load::run_setup& base, const load::search_options& search) {
    struct row {
        int anchors, tags;
        load::capacity found;
    };
    std::vector<row> rows;
    for (int anchors : anchor_counts) {
        for (int tags : tag_counts) {
            load::run_setup setup = base;
            setup.anchors = anchors;
            setup.tags = tags;
            rows.push_back({anchors, tags, load::find_capacity(setup, search, print_step)});
        }
    }
    std::printf(
        "\n| anchors | tags | reports/s sustained | CPU per report | peak memory (VmHWM) | RSS | "
        "added latency p50 / p99 | raw latency p50 / p99 | lost | first rate not sustained |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& r : rows) {
        if (!r.found.best) {
            std::printf("| %d | %d | none sustained | | %.1f MiB | %.1f MiB | | | | %s |\n",
                        r.anchors, r.tags, mib(r.found.memory.peak_kib),
                        mib(r.found.memory.rss_kib), failure(r.found).c_str());
            continue;
        }
        const auto& s = *r.found.best;
        std::printf(
            "| %d | %d | %.0f | %.1f us | %.1f MiB | %.1f MiB | %.1f / %.1f ms | %.1f / %.1f ms "
            "| %lld | %s |\n",
            r.anchors, r.tags, std::min(s.rate, s.sent_rate()), s.cpu_us_per_report(),
            mib(r.found.memory.peak_kib), mib(r.found.memory.rss_kib),
            load::percentile(s.added_ms, 0.5), load::percentile(s.added_ms, 0.99),
            load::percentile(s.raw_ms, 0.5), load::percentile(s.raw_ms, 0.99),
            static_cast<long long>(s.sent) - static_cast<long long>(s.counted),
            failure(r.found).c_str());
    }
    return 0;
}

int fixed_rate(load::run_setup setup, double rate, double seconds, bool mqtt) {
    std::optional<load::mqtt_watch> watch;
    if (mqtt) {
        watch.emplace();
        setup.mqtt_url = watch->url();
        setup.moving_tags = true;
        watch->start_recording();
    }
    const auto result = load::run_fixed_rate(setup, rate, seconds);
    const auto& s = result.step;
    if (watch) {
        const auto figures = watch->stop_recording();
        std::printf(
            "mqtt: %zu position messages at a subscriber over %.1f s (%.1f/s); report to "
            "subscriber p50 / p99: %.1f / %.1f ms\n",
            figures.messages, figures.seconds,
            figures.seconds > 0 ? static_cast<double>(figures.messages) / figures.seconds : 0.0,
            load::percentile(figures.added_ms, 0.5), load::percentile(figures.added_ms, 0.99));
    }
    print_step(setup, s);
    std::printf(
        "\n%d anchors x %d tags at %.0f reports/s for %.1f s: %.2f %% of one core "
        "(%.1f us per report)\n",
        setup.anchors, setup.tags, rate, s.send_seconds, s.cpu_percent(), s.cpu_us_per_report());
    std::printf("losses: %s\n", losses(s).c_str());
    print_latency(s);
    if (setup.positions_client) {
        const double seconds = s.positions_seconds > 0 ? s.positions_seconds : NAN;
        std::printf(
            "/ws/positions, one client: %.1f KB/s (%llu bytes), %.1f messages/s, %.0f tag "
            "entries/s\n",
            static_cast<double>(s.positions_bytes) / seconds / 1000,
            static_cast<unsigned long long>(s.positions_bytes),
            static_cast<double>(s.positions_messages) / seconds,
            static_cast<double>(s.positions_entries) / seconds);
    }
    if (setup.plain_angles_client) {
        std::printf(
            "/ws/angles, a plain client (reads and discards): %.2f messages/s, %.1f KB "
            "per message\n",
            static_cast<double>(s.plain_messages) / s.send_seconds,
            s.plain_messages
                ? static_cast<double>(s.plain_bytes) / static_cast<double>(s.plain_messages) / 1000
                : NAN);
    }
    std::printf("server memory: VmHWM %.1f MiB, RSS %.1f MiB\n", mib(result.memory.peak_kib),
                mib(result.memory.rss_kib));
    return s.lossless() ? 0 : 2;
}

int soak(const load::run_setup& setup, double rate, double minutes, double sample_seconds) {
    const auto result =
        load::run_soak(setup, rate, minutes, sample_seconds, [](const load::soak_sample& s) {
            std::printf("%6.2f min  RSS %8.1f MiB  %5.1f msg/s\n", s.minutes, mib(s.rss_kib),
                        s.messages_per_second);
            std::fflush(stdout);
        });
    const auto& samples = result.samples;
    const auto& s = result.total;
    double low = INFINITY, high = 0, sum = 0;
    for (const auto& sample : samples) {
        low = std::min(low, sample.messages_per_second);
        high = std::max(high, sample.messages_per_second);
        sum += sample.messages_per_second;
    }
    std::printf(
        "\nsoak: %d anchors x %d tags at %.0f reports/s for %.2f min, %.2f %% of one core\n",
        setup.anchors, setup.tags, rate, s.send_seconds / 60, s.cpu_percent());
    std::printf(
        "RSS start / middle / end: %.1f / %.1f / %.1f MiB; slope %.1f KiB/min; "
        "VmHWM %.1f MiB\n",
        mib(samples.front().rss_kib), mib(samples[samples.size() / 2].rss_kib),
        mib(samples.back().rss_kib), result.rss_slope_kib_per_minute, mib(result.memory.peak_kib));
    std::printf("websocket messages/s min / mean / max: %.1f / %.1f / %.1f\n", low,
                sum / static_cast<double>(samples.size()), high);
    std::printf("losses: %s\n", losses(s).c_str());
    print_latency(s);
    return s.lossless() ? 0 : 2;
}

int pause(const load::run_setup& setup, double rate, double seconds, int pause_ms) {
    const auto result = load::run_pause(setup, rate, seconds, std::chrono::milliseconds(pause_ms));
    const auto& s = result.step;
    print_step(setup, s);
    std::printf(
        "\npause: %d anchors x %d tags at %.0f reports/s for %.1f s, SIGSTOP %d ms in "
        "the middle\n",
        setup.anchors, setup.tags, rate, s.send_seconds, pause_ms);
    std::printf("losses: %s\n", losses(s).c_str());
    if (result.sequences) {
        std::printf("sequence numbers in the dump log: %llu expected, %llu missing, %llu twice\n",
                    static_cast<unsigned long long>(result.sequences->expected),
                    static_cast<unsigned long long>(result.sequences->missing),
                    static_cast<unsigned long long>(result.sequences->repeated));
    }
    print_latency(s);
    const bool complete =
        !result.sequences || (result.sequences->missing == 0 && result.sequences->repeated == 0);
    return s.lossless() && complete ? 0 : 2;
}

void print_loopback(const load::run_setup& setup, double seconds, int senders) {
    const load::datagram_source source(load::anchor_ring(setup.anchors, setup.floors), setup.tags,
                                       false, setup.heard_by);
    load::sender_options options = setup.senders;
    options.count = senders;
    for (const bool make_each : {false, true}) {
        const auto f = load::measure_loopback(source, seconds, make_each, options);
        std::printf(
            "loopback, %d sender%s, %s: %.0f datagrams/s sent, %.0f/s received (%llu sent, %llu "
            "received, %llu sends refused, %.1f s)\n",
            senders, senders == 1 ? "" : "s",
            make_each ? "each datagram written anew (as the load runs send)"
                      : "datagrams written beforehand",
            f.sent_per_second(), f.received_per_second(), static_cast<unsigned long long>(f.sent),
            static_cast<unsigned long long>(f.received), static_cast<unsigned long long>(f.refused),
            f.seconds);
        std::fflush(stdout);
    }
}

// One sender, then the run's own count when it is more.
int loopback(const load::run_setup& setup, double seconds) {
    print_loopback(setup, seconds, 1);
    if (setup.senders.count > 1) print_loopback(setup, seconds, setup.senders.count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Load generator: drives the real server with +UUDF datagrams to 127.0.0.1"};
    std::vector<int> anchor_counts{4, 8, 16};
    std::vector<int> tag_counts{1, 10, 100, 1000};
    load::search_options search;
    load::run_setup base;
    std::string server;
    double rate = 0;
    double seconds = 10;
    double soak_minutes = 0;
    double sample_seconds = 5;
    int pause_ms = 0;
    app.add_option("--server", server, "the server program (default: this build's)")
        ->check(CLI::ExistingFile);
    auto* anchors_option = app.add_option("--anchors", anchor_counts, "anchor counts")
                               ->delimiter(',')
                               ->check(CLI::Range(1, 100));
    auto* tags_option = app.add_option("--tags", tag_counts, "tag counts")
                            ->delimiter(',')
                            ->check(CLI::Range(1, 200000));
    app.add_option("--growth", search.growth, "rate factor between steps")
        ->check(CLI::Range(1.01, 10.0));
    auto* rate_option = app.add_option("--rate", rate, "reports per second (fixed-rate mode)")
                            ->check(CLI::Range(1.0, 1e6));
    auto* seconds_option =
        app.add_option("--seconds", seconds,
                       "length of a step of the rate search (default 2), or of a fixed-rate "
                       "(default 10) or pause run (default 4)")
            ->check(CLI::Range(0.1, 3600.0));
    app.add_option("--soak-minutes", soak_minutes, "soak mode: minutes at a fixed rate")
        ->check(CLI::Range(0.05, 1440.0));
    app.add_option("--sample-seconds", sample_seconds, "soak: seconds between samples")
        ->check(CLI::Range(0.5, 600.0));
    app.add_option("--pause-ms", pause_ms, "pause mode: SIGSTOP the server this long midway")
        ->check(CLI::Range(1, 10000));
    app.add_flag("--check-sequences", base.dump_log,
                 "pause mode: turn the dump log on and check every sequence number in it");
    bool engine_log = true;
    app.add_option("--engine-log", engine_log,
                   "the server's engine log (\"engine_log\" in config.json; default true)");
    bool mqtt = false;
    app.add_flag("--mqtt", mqtt,
                 "fixed-rate mode: publish the positions to a Mosquitto broker of the run's own "
                 "and measure them at a subscriber");
    app.add_flag("--moving", base.moving_tags,
                 "the tags sway by a few degrees, so their positions keep changing (--mqtt sets "
                 "it; give it alone for the same load without a broker)");
    app.add_option("--heard-by", base.heard_by,
                   "how many anchors hear each tag (default: all); the tags are spread evenly "
                   "over the anchors")
        ->check(CLI::Range(2, 100));
    app.add_option("--floors", base.floors,
                   "the anchors stand on this many floors (an even share on each, the same ring); "
                   "the tags are spread over the floors, each heard by its --heard-by nearest "
                   "anchors of its floor and the two nearest of the next floor")
        ->check(CLI::Range(1, 10));
    app.add_option("--sway-rounds", base.sway_rounds,
                   "with --moving: the positions change every this many rounds (default 4)")
        ->check(CLI::Range(1, 1000));
    app.add_flag("--positions", base.positions_client,
                 "fixed-rate mode: a client of \"/ws/positions\" counts the bytes it receives");
    app.add_flag("--plain-client", base.plain_angles_client,
                 "fixed-rate mode: a client of \"/ws/angles\" that only reads and discards counts "
                 "the messages it receives");
    bool loopback_limit = false;
    app.add_flag("--loopback-limit", loopback_limit,
                 "send as fast as one thread can, then as --senders threads can, to a plain "
                 "receiving socket on 127.0.0.1 for --seconds (default 5) and count what "
                 "arrives; no server");
    std::string history;
    app.add_option("--history", history, "position history on or off (default: the server's)")
        ->check(CLI::IsMember({"on", "off"}));
    int max_tags = 0;
    app.add_option("--max-tags", max_tags, "the server's \"max_tags\" (default: the server's)");
    bool tag_memory = false;
    app.add_flag("--tag-memory", tag_memory,
                 "memory mode: no stream client, every tag solved three times, then the server's "
                 "memory");
    app.add_option("--senders", base.senders.count,
                   "threads that send the measured steps, each with a socket of its own and "
                   "sendmmsg (default 1); --loopback-limit measures one and this many")
        ->check(CLI::Range(1, 64));
    app.add_option("--sender-cores", base.senders.cores,
                   "pin sender k to the k-th of these cores (in turn); default: no pinning")
        ->delimiter(',')
        ->check(CLI::Range(0, CPU_SETSIZE - 1));
    app.add_option("--server-cores", base.server_cores,
                   "pin the server's threads to these cores; default: those of the generator")
        ->delimiter(',')
        ->check(CLI::Range(0, CPU_SETSIZE - 1));
    double reference_seconds = 0;
    app.add_option("--reference-seconds", reference_seconds,
                   "before a fixed-rate run or the scale table: the loopback limit of the same "
                   "senders (and cores) for this long, as the reference of the same run")
        ->check(CLI::Range(0.5, 60.0));
    CLI11_PARSE(app, argc, argv);
    if (max_tags > 0) base.settings["max_tags"] = max_tags;
    if (tag_memory) {
        base.stream = false;
        base.settings["run_without_clients"] = true;
    }
    if (!history.empty()) base.settings["history"] = {{"enabled", history == "on"}};
    if (!engine_log) base.settings["engine_log"] = false;
    // The server runs in a folder of its own, so a relative path would not find it.
    if (!server.empty()) base.server_program = std::filesystem::absolute(server);

    try {
        // One set-up for the single-run modes: the first counts given, or the mode's own.
        const auto single = [&](int default_tags) {
            load::run_setup setup = base;
            setup.anchors = anchors_option->count() ? anchor_counts.front() : 4;
            setup.tags = tags_option->count() ? tag_counts.front() : default_tags;
            return setup;
        };
        if (loopback_limit) return loopback(single(10), seconds_option->count() ? seconds : 5);
        if (reference_seconds > 0 && !tag_memory && soak_minutes <= 0 && pause_ms <= 0) {
            print_loopback(single(10), reference_seconds, base.senders.count);
        }
        if (tag_memory) {
            const auto setup = single(10);
            const auto memory = load::run_tag_memory(setup, 2.0);
            std::printf("%d anchors x %d tags, max_tags %s: VmHWM %.1f MiB, RSS %.1f MiB\n",
                        setup.anchors, setup.tags,
                        max_tags > 0 ? std::to_string(max_tags).c_str() : "default",
                        static_cast<double>(memory.peak_kib) / 1024,
                        static_cast<double>(memory.rss_kib) / 1024);
            return 0;
        }
        if (soak_minutes > 0) {
            // Ten times the demo: the simulator sends about 20 reports/s per anchor and tag.
            const auto setup = single(10);
            return soak(setup, rate_option->count() ? rate : 20.0 * setup.anchors * setup.tags,
                        soak_minutes, sample_seconds);
        }
        if (pause_ms > 0) {
            return pause(single(1), rate_option->count() ? rate : 20000,
                         seconds_option->count() ? seconds : 4, pause_ms);
        }
        if (rate_option->count()) return fixed_rate(single(10), rate, seconds, mqtt);
        if (seconds_option->count()) search.step_seconds = seconds;
        // The rate search with every step's server publishing to one broker of the run's own.
        std::optional<load::mqtt_watch> watch;
        if (mqtt) {
            watch.emplace();
            base.mqtt_url = watch->url();
            base.moving_tags = true;
        }
        return scale_table(anchor_counts, tag_counts, base, search);
    } catch (const std::exception& error) {
        std::cerr << "load_generator: " << error.what() << "\n";
        return 1;
    }
}
