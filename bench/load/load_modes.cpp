#include "load_modes.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace load {
namespace {

double least_squares_slope(const std::vector<soak_sample>& samples) {
    if (samples.size() < 2) return 0;
    double mean_t = 0, mean_r = 0;
    for (const auto& s : samples) {
        mean_t += s.minutes;
        mean_r += static_cast<double>(s.rss_kib);
    }
    mean_t /= static_cast<double>(samples.size());
    mean_r /= static_cast<double>(samples.size());
    double covariance = 0, variance = 0;
    for (const auto& s : samples) {
        covariance += (s.minutes - mean_t) * (static_cast<double>(s.rss_kib) - mean_r);
        variance += (s.minutes - mean_t) * (s.minutes - mean_t);
    }
    return variance > 0 ? covariance / variance : 0;
}

}  // namespace

capacity find_capacity(const run_setup& setup, const search_options& options,
                       const step_printer& print) {
    load_run run(setup);
    run.warm_up();
    capacity found;
    // A report costs about the same whatever the number of tags, so every set-up starts from the
    // same rate per anchor; the growth finds the rest.
    const double start = 2000.0 * 4 / setup.anchors;
    double failed = 0;
    double rate = start;
    for (int i = 0; i < options.max_steps; ++i) {
        auto s = run.step(rate, options.step_seconds);
        print(setup, s);
        if (!sustained(s)) {
            failed = rate;
            found.first_failure = std::move(s);
            break;
        }
        const bool kept_up = s.sender_kept_up();
        found.best = std::move(s);
        if (!kept_up) {
            found.sender_limited = true;
            break;
        }
        rate *= options.growth;
    }
    for (int i = 0; i < options.refine_steps && found.best && failed > 0 && !found.sender_limited;
         ++i) {
        rate = std::sqrt(found.best->rate * failed);
        auto s = run.step(rate, options.step_seconds);
        print(setup, s);
        if (sustained(s)) {
            found.sender_limited = !s.sender_kept_up();
            found.best = std::move(s);
        } else {
            failed = rate;
            found.first_failure = std::move(s);
        }
    }
    found.memory = run.server_memory();
    return found;
}

fixed_rate_result run_fixed_rate(const run_setup& setup, double rate, double seconds) {
    load_run run(setup);
    run.warm_up();
    fixed_rate_result result;
    result.step = run.step(rate, seconds);
    result.memory = run.server_memory();
    return result;
}

memory_use run_tag_memory(const run_setup& setup, double settle_seconds) {
    load_run run(setup);
    run.warm_up();
    std::this_thread::sleep_for(std::chrono::duration<double>(settle_seconds));
    return run.server_memory();
}

soak_result run_soak(const run_setup& setup, double rate, double minutes, double sample_seconds,
                     const std::function<void(const soak_sample&)>& on_sample) {
    load_run run(setup);
    run.warm_up();
    soak_result result;
    const auto start = std::chrono::steady_clock::now();
    const auto window = run.begin();
    const auto per_sample = static_cast<std::uint64_t>(std::llround(rate * sample_seconds));
    const auto samples = std::max<std::int64_t>(1, std::llround(minutes * 60 / sample_seconds));
    const auto sample = [&](std::size_t messages_before, std::chrono::steady_clock::time_point at) {
        soak_sample s;
        const auto now = std::chrono::steady_clock::now();
        s.minutes = std::chrono::duration<double, std::ratio<60>>(now - start).count();
        s.rss_kib = run.server_memory().rss_kib;
        const double seconds = std::chrono::duration<double>(now - at).count();
        s.messages_per_second =
            seconds > 0 ? static_cast<double>(run.message_count() - messages_before) / seconds : 0;
        result.samples.push_back(s);
        if (on_sample) on_sample(s);
    };
    for (std::int64_t i = 0; i < samples; ++i) {
        const std::size_t messages_before = run.message_count();
        const auto at = std::chrono::steady_clock::now();
        run.send_at(rate, per_sample);
        sample(messages_before, at);
    }
    result.total = run.finish(window, rate);
    result.memory = run.server_memory();
    result.rss_slope_kib_per_minute = least_squares_slope(result.samples);
    return result;
}

pause_result run_pause(const run_setup& setup, double rate, double seconds,
                       std::chrono::milliseconds pause) {
    load_run run(setup);
    run.warm_up();
    pause_result result;
    result.step = run.step(rate, seconds, pause_plan{pause, 0.5});
    if (setup.dump_log) {
        result.sequences =
            run.stop_and_check_sequences(result.step.first_marker, result.step.last_marker);
    }
    return result;
}

}  // namespace load
