// The tracker's cost per report on its thread: one bearing into an existing track (mix the four
// models, move them on, gate, correct), for one tag and spread over 1,000 tags, and reading
// every track's snapshot. The reference, measured in the same run: one solve of four anchors by
// the position engine.
#include <tracking/tracker.hpp>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <lsq_locator/lsq_locator.hpp>

namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;

struct anchor_place {
    double x, y, heading;
};
constexpr std::array<anchor_place, 4> kAnchors{{{0, 0, 45}, {6, 0, 135}, {0, 6, 315}, {6, 6, 225}}};

// Each tag's bearing from each anchor with 2 degree noise, in the engine's own terms (phi about
// the anchor's z axis, theta from it), for tags spread over the 6 m plan.
struct bearing_pool {
    std::vector<std::string> tags;
    std::vector<tracking::start_point> starts;
    std::vector<lsq_locator::PosAnchor> sights;  // tag-major, four per tag

    explicit bearing_pool(int count) {
        std::mt19937_64 random(3);
        std::uniform_real_distribution<double> where(1, 5);
        std::normal_distribution<double> noise(0, 2);
        for (int n = 0; n < count; ++n) {
            tags.push_back("FACE" + std::to_string(10000000 + n));
            const double x = where(random), y = where(random);
            starts.push_back({x, y, 0});
            for (const auto& a : kAnchors) {
                const double phi = -(std::atan2(y - a.y, x - a.x) * kDegrees - a.heading);
                sights.emplace_back(a.x, a.y, 0, 1, std::vector<double>{a.heading},
                                    std::vector<std::string>{"z"}, phi + noise(random),
                                    90 + noise(random));
            }
        }
    }
};

void bearing_per_report(benchmark::State& state) {
    const int tags = static_cast<int>(state.range(0));
    const bearing_pool pool(tags);
    tracking::tracker tracks(tracking::tracker_settings{});
    const std::array<const char*, 4> anchor_ids{"A1", "A2", "A3", "A4"};
    std::int64_t ms = 0;
    std::size_t i = 0;
    // One report per anchor and tag first, so that every track exists.
    const auto feed = [&](std::size_t at) {
        const std::size_t tag = (at / 4) % static_cast<std::size_t>(tags);
        const tracking::bearing b{
            anchor_ids[at % 4], &pool.sights[tag * 4 + at % 4], 0, 0, ms, 0, {}};
        return tracks.add(pool.tags[tag], b, &pool.starts[tag]);
    };
    for (std::size_t k = 0; k < pool.sights.size(); ++k) feed(k);
    for (auto _ : state) {
        // 80 reports a second per tag: 4 anchors at 20 a second.
        if (i % 4 == 0) ms += std::max<std::int64_t>(1, 12 / tags);
        benchmark::DoNotOptimize(feed(i));
        ++i;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(bearing_per_report)->Arg(1)->Arg(1000);

void snapshots_of_all(benchmark::State& state) {
    const int tags = static_cast<int>(state.range(0));
    const bearing_pool pool(tags);
    tracking::tracker tracks(tracking::tracker_settings{});
    for (std::size_t k = 0; k < pool.sights.size(); ++k) {
        const tracking::bearing b{"A", &pool.sights[k], 0, 0, 0, 0, {}};
        tracks.add(pool.tags[k / 4], b, &pool.starts[k / 4]);
    }
    for (auto _ : state) benchmark::DoNotOptimize(tracks.snapshots(0));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * tags);
}
BENCHMARK(snapshots_of_all)->Arg(1000);

// The reference: the engine's solve of one tag from four anchors.
void reference_solve_of_four(benchmark::State& state) {
    const bearing_pool pool(1);
    for (auto _ : state) benchmark::DoNotOptimize(lsq_locator::ls_algo_3d_v2(pool.sights));
}
BENCHMARK(reference_solve_of_four);

}  // namespace

BENCHMARK_MAIN();
