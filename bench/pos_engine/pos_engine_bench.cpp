// Cost of one position solve with and without the engine log, of its text form alone, and of
// building a PosAnchor.
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "lsq_locator/lsq_locator.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double kDegrees = 180.0 / std::numbers::pi;

// n anchors on a circle of radius 4 m at 2.5 m height, each headed for the tag at the centre,
// with the angles a real anchor would report (whole degrees) towards (0.3, -0.2, 1.0).
std::vector<lsq_locator::PosAnchor> ring(int n) {
    std::vector<lsq_locator::PosAnchor> anchors;
    for (int k = 0; k < n; ++k) {
        const double bearing = 2.0 * std::numbers::pi * k / n;
        const double x = 4.0 * std::cos(bearing);
        const double y = 4.0 * std::sin(bearing);
        const double heading = bearing * kDegrees + 180.0;
        const double dx = 0.3 - x, dy = -0.2 - y, dz = 1.0 - 2.5;
        const double azimuth = std::round(std::atan2(dy, dx) * kDegrees - heading);
        const double elevation = std::round(std::atan2(dz, std::hypot(dx, dy)) * kDegrees);
        anchors.emplace_back(x, y, 2.5, 1, std::vector<double>{heading, 0.0},
                             std::vector<std::string>{"z", "y"}, -azimuth, 90.0 - elevation);
    }
    return anchors;
}

void BM_Solve(benchmark::State& state) {
    lsq_locator::log_lsalg = false;
    const auto anchors = ring(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(lsq_locator::ls_algo_3d_v2(anchors));
}
BENCHMARK(BM_Solve)->Arg(4)->Arg(8);

// The log writes into a scratch folder set up in main(); the file grows, which is fine.
void BM_SolveLogged(benchmark::State& state) {
    lsq_locator::log_lsalg = true;
    const auto anchors = ring(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(lsq_locator::ls_algo_3d_v2(anchors));
    lsq_locator::log_lsalg = false;
}
BENCHMARK(BM_SolveLogged)->Arg(4)->Arg(8);

// The formatting a logged solve does, without the solve, the records or the file.
void BM_ListText(benchmark::State& state) {
    const auto anchors = ring(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(lsq_locator::to_string(anchors));
}
BENCHMARK(BM_ListText)->Arg(4)->Arg(8);

void BM_PosAnchorConstruction(benchmark::State& state) {
    for (auto _ : state) {
        lsq_locator::PosAnchor anchor(1.0, 2.0, 2.5, 1, {135.0, -20.0}, {"z", "y"}, -12.0, 75.0);
        benchmark::DoNotOptimize(anchor);
    }
}
BENCHMARK(BM_PosAnchorConstruction);

}  // namespace

// --log-to-null points the log file at /dev/null, which separates the cost of the file system
// from that of formatting and buffering the records.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bool log_to_null = false;
    if (argc > 1 && std::string_view(argv[argc - 1]) == "--log-to-null") {
        log_to_null = true;
        --argc;
    }
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string scratch = (fs::temp_directory_path() / "pos_engine_bench_XXXXXX").string();
    if (mkdtemp(scratch.data()) == nullptr) return 1;
    const fs::path previous = fs::current_path();
    fs::current_path(scratch);
    if (log_to_null) fs::create_symlink("/dev/null", "lsalgolog.json");
    lsq_locator::load();
    fs::current_path(previous);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The log stays open until exit; its folder can go now.
    fs::remove_all(scratch);
    return 0;
}
