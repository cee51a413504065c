// CPU per report of the reading loop's work: one +UUDF line through get_angle_from_urc (parse,
// clamp, buffers, medians, the calculation pass, which solves the report's tag and lists every
// complete tag, and the coordinate buffer), for 4 anchors and 1, 10, 100 and 1000 tags, with the
// engine log and the dump log off or on; and the smoothing that "/ws/angles" does per message.
#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <df_report/report_parser.hpp>
#include <lsq_locator/lsq_locator.hpp>

#include "app/dump_log.hpp"
#include "app/mode_flags.hpp"
#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/position_smoothing.hpp"

namespace {

struct square_anchor {
    const char* mac;
    const char* bare;
    double x, y, azimuth;
};
const square_anchor kSquare[] = {
    {"02:F1:A7:91:01:02", "02F1A7910102", 0, 0, 45},
    {"02:F1:A7:92:02:02", "02F1A7920202", 6, 0, 135},
    {"02:F1:A7:93:03:02", "02F1A7930302", 0, 6, 315},
    {"02:F1:A7:94:04:02", "02F1A7940402", 6, 6, 225},
};

int azimuth_towards(const square_anchor& a, double x, double y) {
    double h = a.azimuth - std::atan2(y - a.y, x - a.x) * 180.0 / M_PI;
    while (h > 180) h -= 360;
    while (h <= -180) h += 360;
    return static_cast<int>(std::lround(h));
}

// Lines of every anchor for `tags` tags spread over the square, in the order anchors send them.
std::vector<std::pair<std::size_t, std::string>> report_lines(int tags) {
    std::vector<std::pair<std::size_t, std::string>> lines;
    for (int t = 0; t < tags; ++t) {
        const double x = 1 + 4.0 * (t % 10) / 9.0;
        const double y = 1 + 4.0 * (t / 10 % 10) / 9.0;
        char tag[16];
        std::snprintf(tag, sizeof tag, "FACE%08d", t + 1);
        for (std::size_t i = 0; i < 4; ++i) {
            lines.emplace_back(i, "+UUDF:" + std::string(tag) + ",-42," +
                                      std::to_string(azimuth_towards(kSquare[i], x, y)) +
                                      ",0,-17,37," + kSquare[i].bare +
                                      ",,1700000000000,2023-11-14 22:13:20.000,0.25,0.75\r\n");
        }
    }
    return lines;
}

// Where the engine log and the dump log go. They grow by gigabytes in a run with the logs on, so
// the folder is removed when the benchmarks end.
std::filesystem::path log_folder() {
    return std::filesystem::temp_directory_path() / "aoa_pipeline_bench";
}

void report(benchmark::State& state, bool engine_log, bool dump_log) {
    const int tags = static_cast<int>(state.range(0));
    const auto folder = log_folder();
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    if (engine_log) lsq_locator::load();
    lsq_locator::log_lsalg = engine_log;
    app::pipeline pipeline;
    pipeline.dump_log.open((folder / "df_log.json").string());
    pipeline.flags.df_logger_on = dump_log;
    std::vector<app::anchor_ptr> anchors;
    for (const auto& a : kSquare) {
        auto anchor =
            std::make_shared<app::Anchor>(nullptr, app::anchor_config{{"x", a.x},
                                                                      {"y", a.y},
                                                                      {"z", 0},
                                                                      {"azimuthAngle", a.azimuth},
                                                                      {"tiltAngle", 0},
                                                                      {"angleMin", -90},
                                                                      {"angleMax", 90}});
        anchor->mac = a.mac;
        anchors.push_back(anchor);
    }
    const auto lines = report_lines(tags);
    // Fill every buffer first, so every tag is complete and each measured report solves its tag
    // and lists them all.
    for (int round = 0; round < 40; ++round) {
        for (const auto& [i, line] : lines)
            app::get_angle_from_urc(pipeline, line, anchors[i].get(), anchors);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        const auto& [i, line] = lines[next];
        app::get_angle_from_urc(pipeline, line, nullptr, anchors);
        next = next + 1 == lines.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
    lsq_locator::log_lsalg = true;
}

void BM_Report_LogsOff(benchmark::State& state) {
    report(state, false, false);
}
void BM_Report_EngineLogOn(benchmark::State& state) {
    report(state, true, false);
}
void BM_Report_BothLogsOn(benchmark::State& state) {
    report(state, true, true);
}
BENCHMARK(BM_Report_LogsOff)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_Report_EngineLogOn)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_Report_BothLogsOn)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// 16 buffered result lists of `tags` complete records, four anchors each.
std::deque<app::result_list_ptr> buffered_lists(int tags) {
    std::deque<app::result_list_ptr> lists;
    // The debug record every record of a pass shares, as the reading loop builds it.
    app::report_debug shared;
    shared.beacon_last_updated_ms = 1700000000123;
    shared.last_anchor = "02:F1:A7:91:01:02";
    shared.last_uudf =
        "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A7910102,,1700000000000,"
        "2023-11-14 22:13:20.000,0.25,0.75\r\n";
    shared.last_urc_dict = *df_report::parse_df_report(shared.last_uudf, 1700000000120);
    const auto debug = std::make_shared<const app::report_debug>(std::move(shared));
    const auto mac = std::make_shared<const std::string>("02:F1:A7:91:01:02");
    for (int l = 0; l < 16; ++l) {
        app::position_list list;
        for (int t = 0; t < tags; ++t) {
            app::position_result record;
            record.beaconId = "FACE" + std::to_string(t);
            record.x = 1.0 * l;
            record.y = 2.0;
            for (int a = 0; a < 4; ++a) {
                record.anglesH.push_back({mac, 10.0, 45});
                record.anglesV.push_back({mac, 0.0, 0});
            }
            record.param_debug = debug;
            list.push_back(std::move(record));
        }
        lists.push_back(std::make_shared<const app::position_list>(std::move(list)));
    }
    return lists;
}

// The message as a JSON value, then its text.
void BM_Smoothing(benchmark::State& state) {
    const auto lists = buffered_lists(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto text = app::smooth_positions(lists).dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Smoothing)->Arg(1)->Arg(10)->Arg(100);

// The same text written directly.
void BM_SmoothingText(benchmark::State& state) {
    const auto lists = buffered_lists(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto text = app::smooth_positions_text(lists);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_SmoothingText)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The open log files vanish with the process; nothing reads them after the run.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::error_code ignored;
    std::filesystem::remove_all(log_folder(), ignored);
    return 0;
}
