// The tracker's cost per solved position: one fix into an existing track (predict, gate,
// correct), for one tag and spread over many tags, and the cost of reading every track's state.
#include <tracking/tracker.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

struct noisy_walk {
    std::mt19937_64 random{1};
    std::normal_distribution<double> noise{0, 0.15};
    std::int64_t ms = 0;
    tracking::position_fix next() {
        ms += 50;
        const double t = ms / 1000.0;
        return {1 + 0.6 * std::fmod(t, 8.0) + noise(random), 2 + noise(random), 0, ms};
    }
};

void fix_per_tag(benchmark::State& state) {
    const int tags = static_cast<int>(state.range(0));
    tracking::tracker tracks(tracking::tracker_settings{});
    std::vector<std::string> names;
    for (int n = 0; n < tags; ++n) names.push_back("FACE0000" + std::to_string(1000 + n));
    noisy_walk walk;
    // The fixes are made up front so that only the tracker is timed.
    std::vector<tracking::position_fix> fixes(4096);
    for (auto& fix : fixes) fix = walk.next();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& fix = fixes[i % fixes.size()];
        benchmark::DoNotOptimize(tracks.add(names[i % names.size()], fix));
        ++i;
        if (i % fixes.size() == 0) {
            // The next fixes, later in time.
            state.PauseTiming();
            for (auto& f : fixes) f = walk.next();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(fix_per_tag)->Arg(1)->Arg(100);

void states_of_all(benchmark::State& state) {
    const int tags = static_cast<int>(state.range(0));
    tracking::tracker tracks(tracking::tracker_settings{});
    noisy_walk walk;
    for (int n = 0; n < tags; ++n) tracks.add("FACE0000" + std::to_string(1000 + n), walk.next());
    for (auto _ : state) benchmark::DoNotOptimize(tracks.states(walk.ms));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * tags);
}
BENCHMARK(states_of_all)->Arg(1)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
