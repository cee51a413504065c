// The position history on SQLite and on PostgreSQL (a durable server of the benchmark's own:
// fsync and synchronous commits on): recording 1,000 tags once per second through the recorder
// (queue, writer thread, one transaction per second of positions), the store's append of large
// batches alone, a one-day query of one tag, and a reference of fixed work measured in the same
// run. The argument of each benchmark is the backend: 0 SQLite, 1 PostgreSQL.
#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/history/history_recorder.hpp"
#include "app/history/postgresql_history_store.hpp"
#include "test_support/postgresql_server.hpp"
#include "test_support/temp_dir.hpp"

namespace {

constexpr int kTags = 1000;
constexpr std::int64_t kStart = 1'700'000'000'000;

std::vector<app::lean_position> second_of_positions(std::int64_t second) {
    std::vector<app::lean_position> positions;
    positions.reserve(kTags);
    for (int tag = 0; tag < kTags; ++tag) {
        positions.push_back({"FACE" + std::to_string(10'000'000 + tag), 1.0 + tag % 5,
                             2.0 + second % 3, 0.5, kStart + second * 1000 + tag % 100, 4});
    }
    return positions;
}

// A new empty store: SQLite in `folder`, or a new database on the benchmark's PostgreSQL.
std::unique_ptr<app::history_store> new_store(benchmark::State& state,
                                              const test_support::TempDir& folder) {
    if (state.range(0) == 0) {
        state.SetLabel("sqlite");
        return app::open_sqlite_history((folder.path() / "history.sqlite").string());
    }
    state.SetLabel("postgresql");
    static test_support::PostgresqlServer server(true);
    static int databases = 0;
    const std::string name = "bench_" + std::to_string(++databases);
    server.create_database(name);
    return app::open_postgresql_history(
        {server.url(name), test_support::PostgresqlServer::password(), "site", "bench"});
}

// One second of 1,000 tags through the recorder, until written (items: positions).
void BM_RecordOneSecondOf1000Tags(benchmark::State& state) {
    test_support::TempDir folder;
    app::history_recorder recorder(new_store(state, folder), {true, 1000, 30});
    std::int64_t second = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto positions = second_of_positions(second++);
        state.ResumeTiming();
        recorder.record_positions(positions);
        recorder.flush();
    }
    state.SetItemsProcessed(state.iterations() * kTags);
    state.counters["write_errors"] = static_cast<double>(recorder.counters().write_errors);
}
BENCHMARK(BM_RecordOneSecondOf1000Tags)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The store's write rate in batches of 10,000 rows of 1,000 tags, one transaction each.
void BM_AppendBatchOf10000Rows(benchmark::State& state) {
    test_support::TempDir folder;
    const auto store = new_store(state, folder);
    std::int64_t second = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app::history_batch batch;
        for (int s = 0; s < 10; ++s) {
            for (const auto& p : second_of_positions(second++)) {
                batch.positions.push_back({p.tag, p.time, p.x, p.y, p.z, 4, 0});
            }
        }
        state.ResumeTiming();
        store->append(batch);
    }
    state.SetItemsProcessed(state.iterations() * 10 * kTags);
}
BENCHMARK(BM_AppendBatchOf10000Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the feed's thread pays per update of 1,000 tags: the throttle and the queue, not the disk.
void BM_HandOverOneSecondOf1000Tags(benchmark::State& state) {
    test_support::TempDir folder;
    app::history_recorder recorder(
        app::open_sqlite_history((folder.path() / "history.sqlite").string()), {true, 1000, 30},
        100'000'000);
    std::int64_t second = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto positions = second_of_positions(second++);
        state.ResumeTiming();
        recorder.record_positions(positions);
    }
    state.SetItemsProcessed(state.iterations() * kTags);
    recorder.flush();
}
BENCHMARK(BM_HandOverOneSecondOf1000Tags)->Unit(benchmark::kMicrosecond);

// A store with one day of one tag at one row a second (86,400 rows) among 9 other tags' days.
class one_day_store {
  public:
    explicit one_day_store(benchmark::State& state) : store_(new_store(state, folder_)) {
        for (int tag = 0; tag < 10; ++tag) {
            app::history_batch batch;
            for (std::int64_t s = 0; s < 86'400; ++s) {
                batch.positions.push_back(
                    {"TAG" + std::to_string(tag), kStart + s * 1000, 1.5, 2.5, 0.5, 4, 0});
            }
            store_->append(batch);
        }
    }
    const app::history_store& store() const { return *store_; }

  private:
    test_support::TempDir folder_;
    std::unique_ptr<app::history_store> store_;
};

void BM_OneDayQueryOfOneTag(benchmark::State& state) {
    static std::unique_ptr<one_day_store> stores[2];
    auto& filled_store = stores[state.range(0)];
    if (!filled_store) filled_store = std::make_unique<one_day_store>(state);
    state.SetLabel(state.range(0) == 0 ? "sqlite" : "postgresql");
    const one_day_store& filled = *filled_store;
    for (auto _ : state) {
        app::history_range range;
        range.tag = "TAG3";
        range.from = kStart;
        range.to = kStart + 86'400'000;
        range.limit = SIZE_MAX;
        double sum = 0;
        const auto rows =
            filled.store().positions(range, [&](const app::history_row& row) { sum += row.x; });
        benchmark::DoNotOptimize(sum);
        if (rows != 86'400) state.SkipWithError("wrong row count");
    }
    state.SetItemsProcessed(state.iterations() * 86'400);
}
BENCHMARK(BM_OneDayQueryOfOneTag)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Fixed work that does not depend on this code: sorting a million integers.
void BM_ReferenceSortOfAMillionInts(benchmark::State& state) {
    std::vector<int> values(1'000'000);
    std::mt19937 random(42);
    for (auto _ : state) {
        state.PauseTiming();
        std::generate(values.begin(), values.end(), random);
        state.ResumeTiming();
        std::sort(values.begin(), values.end());
        benchmark::DoNotOptimize(values.data());
    }
}
BENCHMARK(BM_ReferenceSortOfAMillionInts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
