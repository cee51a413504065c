#pragma once
// The load generator's runs: the search for the sustained rate of one set-up, a fixed rate, a
// soak with memory samples, and a pause of the server under load.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "load_run.hpp"

namespace load {

// A progress line per step, so a long run shows where it is.
using step_printer = std::function<void(const run_setup&, const step_result&)>;

struct search_options {
    double step_seconds = 2;
    double growth = 1.5;
    int max_steps = 18;
    int refine_steps = 3;
};

struct capacity {
    std::optional<step_result> best;           // the fastest sustained step, if any rate was
    std::optional<step_result> first_failure;  // the slowest step that was not sustained
    memory_use memory;                         // at the end of the search
    // The search stopped where the sender could not reach the rate asked of it; `best` is that
    // step, sustained at the rate it did reach.
    bool sender_limited = false;
};

// Growing rates until one fails, then bisection between the last good and the first failed rate.
capacity find_capacity(const run_setup& setup, const search_options& options,
                       const step_printer& print);

struct fixed_rate_result {
    step_result step;
    memory_use memory;
};
fixed_rate_result run_fixed_rate(const run_setup& setup, double rate, double seconds);

// The server's memory once every tag of `setup` was solved (and followed by the history and the
// zones), `settle_seconds` after the last report.
memory_use run_tag_memory(const run_setup& setup, double settle_seconds);

struct soak_sample {
    double minutes = 0;              // since the soak began
    std::uint64_t rss_kib = 0;       // the server's VmRSS
    double messages_per_second = 0;  // websocket messages over the sample's interval
};
struct soak_result {
    step_result total;
    std::vector<soak_sample> samples;
    memory_use memory;
    double rss_slope_kib_per_minute = 0;  // least squares over the samples
};
soak_result run_soak(const run_setup& setup, double rate, double minutes, double sample_seconds,
                     const std::function<void(const soak_sample&)>& on_sample = {});

struct pause_result {
    step_result step;
    std::optional<sequence_check> sequences;  // with run_setup::dump_log
};
pause_result run_pause(const run_setup& setup, double rate, double seconds,
                       std::chrono::milliseconds pause);

}  // namespace load
