// Cost of one report line on each side: the parser runs for every line the reading loop receives
// (typed; the record form is what a caller that only looks at a line pays),
// the writer for every report a simulated anchor sends.

#include <cstdint>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include <df_report/millis.hpp>
#include <df_report/report_parser.hpp>
#include <df_report/report_writer.hpp>

namespace {

const std::string kExample =
    "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A7010102,,1700000000000,2023-11-14 "
    "22:13:20.000,0.25,0.75\r\n";
const std::string kMinimal = "+UUDF:FACE00000001,-42,35,0,-17,37,\"02F1A7010102\"";

void BM_ParseExampleLine(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(df_report::parse_df_urc(kExample, 1700000000123));
    }
}
BENCHMARK(BM_ParseExampleLine);

void BM_ParseExampleLineWallClock(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(df_report::parse_df_urc(kExample));
}
BENCHMARK(BM_ParseExampleLineWallClock);

void BM_ParseMinimalLine(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(df_report::parse_df_urc(kMinimal, 1700000000123));
    }
}
BENCHMARK(BM_ParseMinimalLine);

// The typed report alone, as the reading loop takes it (no record built).
void BM_ParseExampleLineTyped(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(df_report::parse_df_report(kExample, 1700000000123));
    }
}
BENCHMARK(BM_ParseExampleLineTyped);

void BM_ParseMinimalLineTyped(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(df_report::parse_df_report(kMinimal, 1700000000123));
    }
}
BENCHMARK(BM_ParseMinimalLineTyped);

void BM_RejectLine(benchmark::State& state) {
    const std::string noise = "+UUDF:FACE00000001,-42,35,0,-17,37,02:F1:A7:01:01:02\r\n";
    for (auto _ : state) benchmark::DoNotOptimize(df_report::parse_df_urc(noise, 1700000000123));
}
BENCHMARK(BM_RejectLine);

void BM_CreateUudf(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(df_report::create_uudf("FACE00000001", 35.0, 0.0, "02F1A7010102",
                                                        "", 0.25, 0.75, 1700000000000));
    }
}
BENCHMARK(BM_CreateUudf);

void BM_MsText(benchmark::State& state) {
    std::int64_t ms = 1700000000000;
    for (auto _ : state) benchmark::DoNotOptimize(df_report::ms_text(ms++));
}
BENCHMARK(BM_MsText);

void BM_NowMs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(df_report::now_ms());
}
BENCHMARK(BM_NowMs);

}  // namespace

BENCHMARK_MAIN();
