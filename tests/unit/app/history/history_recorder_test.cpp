// The history recorder: at most one row per tag and interval, a full queue drops and counts, a
// failing store counts its errors and recording goes on, the retention prunes in batches, and a
// real SQLite file on a disk that fills up (a file-size limit) fails with counted errors.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "app/health/health_status.hpp"
#include "app/history/history_recorder.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using app::history_batch;
using app::lean_position;

// A store in memory with a fault switch and a gate that holds the writer.
struct fake_store_state {
    std::mutex mutex;
    std::vector<app::history_row> rows;
    std::vector<app::zone_event> events;
    std::atomic<bool> failing{false};
    std::vector<std::pair<std::int64_t, std::size_t>> prunes;
    std::size_t prune_answer = 0;
};

class fake_store final : public app::history_store {
  public:
    explicit fake_store(std::shared_ptr<fake_store_state> state) : state_(std::move(state)) {}
    void append(const history_batch& batch) override {
        if (state_->failing) throw app::history_error("disk full");
        std::lock_guard lock(state_->mutex);
        state_->rows.insert(state_->rows.end(), batch.positions.begin(), batch.positions.end());
        state_->events.insert(state_->events.end(), batch.events.begin(), batch.events.end());
    }
    std::size_t prune_before(std::int64_t time, std::size_t most) override {
        std::lock_guard lock(state_->mutex);
        state_->prunes.emplace_back(time, most);
        const std::size_t answer = state_->prune_answer;
        if (state_->prune_answer > 0) state_->prune_answer = 0;
        return answer;
    }
    std::size_t positions(const app::history_range&,
                          const std::function<void(const app::history_row&)>&) const override {
        return 0;
    }
    std::vector<app::zone_event> events(const app::history_range&) const override { return {}; }
    std::vector<app::tag_span> tags(const std::optional<std::string>&, std::size_t) const override {
        return {};
    }

  private:
    std::shared_ptr<fake_store_state> state_;
};

lean_position at(const std::string& tag, std::int64_t time) {
    return {tag, 1.0, 2.0, 0.5, time, 4};
}

TEST(HistoryRecorder, KeepsAtMostOneRowPerTagAndInterval) {
    // Feed updates against the rows they should leave.
    auto state = std::make_shared<fake_store_state>();
    app::history_recorder recorder(std::make_unique<fake_store>(state), {true, 1000, 30});
    const std::vector<std::vector<lean_position>> updates = {
        {at("A", 10'000)},                   // first of A: kept
        {at("A", 10'400), at("B", 10'400)},  // A too soon; first of B kept
        {at("A", 10'999)},                   // still too soon
        {at("A", 11'000), at("B", 10'400)},  // A one interval on; B unchanged time
        {at("A", 11'000)},                   // the same report again: nothing
        {at("A", 13'500), at("B", 11'399)},  // A after a gap; B 999 ms on: too soon
        {at("B", 11'400)},
    };
    for (const auto& update : updates) recorder.record_positions(update);
    recorder.flush();
    std::vector<std::pair<std::string, std::int64_t>> kept;
    for (const auto& row : state->rows) kept.emplace_back(row.tag, row.time);
    EXPECT_EQ(kept,
              (std::vector<std::pair<std::string, std::int64_t>>{
                  {"A", 10'000}, {"B", 10'400}, {"A", 11'000}, {"A", 13'500}, {"B", 11'400}}));
    EXPECT_EQ(recorder.counters().written, 5u);
    EXPECT_EQ(state->rows[0].anchors, 4);
    EXPECT_EQ(state->rows[0].z, 0.5);

    // A tag the server forgot leaves the interval state, so made-up ids cost nothing for long.
    EXPECT_EQ(recorder.followed_tags(), 2u);
    recorder.forget_tags({"A", "never-recorded"});
    EXPECT_EQ(recorder.followed_tags(), 1u);
    recorder.keep_only([](std::string_view tag) { return tag != "B"; });
    EXPECT_EQ(recorder.followed_tags(), 0u);
}

TEST(HistoryRecorder, AFullQueueDropsAndCounts) {
    auto state = std::make_shared<fake_store_state>();
    // A queue of three rows, handed ten in one call.
    app::history_recorder recorder(std::make_unique<fake_store>(state), {true, 1, 30}, 3);
    std::vector<lean_position> many;
    for (int i = 0; i < 10; ++i) many.push_back(at("T" + std::to_string(i), 1000));
    recorder.record_positions(many);
    recorder.flush();
    const auto counters = recorder.counters();
    EXPECT_EQ(counters.dropped, 7u);
    EXPECT_EQ(counters.written, 3u);
    EXPECT_EQ(state->rows.size(), 3u);
}

TEST(HistoryRecorder, WriteErrorsAreCountedAndRecordingGoesOn) {
    auto state = std::make_shared<fake_store_state>();
    app::history_recorder recorder(std::make_unique<fake_store>(state), {true, 1000, 30});
    state->failing = true;
    recorder.record_positions({at("A", 1000), at("B", 1000)});
    recorder.flush();
    recorder.record_event({"enter", 1, "dock", "A", 1500, 1, 1, 0});
    recorder.flush();
    auto counters = recorder.counters();
    EXPECT_EQ(counters.write_errors, 2u);
    EXPECT_EQ(counters.failed, 3u);
    EXPECT_EQ(counters.written, 0u);
    EXPECT_EQ(counters.last_error, "disk full");

    state->failing = false;
    recorder.record_positions({at("A", 2000)});
    recorder.flush();
    counters = recorder.counters();
    EXPECT_EQ(counters.written, 1u);
    EXPECT_EQ(counters.write_errors, 2u);
}

// What "/api/status" and "/metrics" read: the running recorder's counters, or why there is none.
TEST(HistoryStatus, FollowsTheRecorderAndTellsWhyHistoryIsOff) {
    app::history_status status;
    status.set_open_error("unable to open database file");
    EXPECT_FALSE(status.counters().recording);
    auto figures = app::history_figures(status.counters());
    EXPECT_EQ(figures["recording"], false);
    EXPECT_EQ(figures["last_error"], "unable to open database file");

    auto state = std::make_shared<fake_store_state>();
    app::history_recorder recorder(std::make_unique<fake_store>(state), {true, 1000, 30});
    status.set_source(&recorder);
    recorder.record_positions({at("A", 1000), at("B", 1000)});
    recorder.flush();
    figures = app::history_figures(status.counters());
    EXPECT_EQ(figures["recording"], true);
    EXPECT_EQ(figures["rows_written"], 2);
    EXPECT_EQ(figures["rows_dropped"], 0);
    EXPECT_TRUE(figures["last_error"].is_null()) << figures;

    state->failing = true;
    recorder.record_positions({at("A", 2000)});
    recorder.flush();
    figures = app::history_figures(status.counters());
    EXPECT_EQ(figures["rows_failed"], 1);
    EXPECT_EQ(figures["write_errors"], 1);
    EXPECT_EQ(figures["last_error"], "disk full");

    status.set_source(nullptr);
    EXPECT_EQ(status.counters().recording, false);
    EXPECT_TRUE(app::history_figures(status.counters())["last_error"].is_null());
}

TEST(HistoryRecorder, RetentionPrunesFromTheClockInBatches) {
    auto state = std::make_shared<fake_store_state>();
    state->prune_answer = app::history_recorder::kPruneBatch;  // a backlog: one more step soon
    std::int64_t now = 100LL * 24 * 3600 * 1000;               // a day long after the epoch
    app::history_recorder recorder(std::make_unique<fake_store>(state), {true, 1000, 7}, 100,
                                   [now] { return now; });
    // The first step at start-up finds a full batch, so a second follows shortly.
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard lock(state->mutex);
            if (state->prunes.size() >= 2) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(state->mutex);
    ASSERT_GE(state->prunes.size(), 2u);
    EXPECT_EQ(state->prunes[0].first, now - 7LL * 24 * 3600 * 1000);
    EXPECT_EQ(state->prunes[0].second, app::history_recorder::kPruneBatch);
    EXPECT_EQ(recorder.counters().pruned, app::history_recorder::kPruneBatch);
}

// In a child process: a file-size limit stands for a full disk.
TEST(HistoryRecorder, AFullDiskStopsHistoryWithCountedErrors) {
    test_support::TempDir folder;
    const auto path = (folder.path() / "history.sqlite").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{256 * 1024, 256 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        int status = 0;
        try {
            app::history_recorder recorder(app::open_sqlite_history(path), {true, 1, 30});
            for (int batch = 0; batch < 400; ++batch) {
                std::vector<lean_position> rows;
                for (int tag = 0; tag < 50; ++tag) {
                    rows.push_back(at("TAG" + std::to_string(tag), 1000 + batch));
                }
                recorder.record_positions(rows);
                recorder.flush();
            }
            const auto counters = recorder.counters();
            // Some batches went in before the disk filled, later ones failed and were counted.
            if (counters.written == 0) status |= 1;
            if (counters.write_errors == 0 || counters.failed == 0) status |= 2;
            if (counters.written + counters.failed != 400u * 50u) status |= 4;
        } catch (...) {
            status |= 8;
        }
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: nothing written, 2: no error counted, 4: rows lost "
                                         "uncounted, 8: threw";
    // What was committed before the disk filled is still there and readable.
    auto store = app::open_sqlite_history(path);
    EXPECT_FALSE(store->tags(std::nullopt, SIZE_MAX).empty());
}

// Deleting the history file under a running recorder shows in its status, and recording goes on
// into a new file.
TEST(HistoryRecorder, ADeletedFileShowsInTheStatusAndANewOneIsWritten) {
    test_support::TempDir folder;
    const auto path = folder.path() / "history.sqlite";
    // No retention, so that only the writes meet the deleted file.
    app::history_recorder recorder(app::open_sqlite_history(path.string()), {true, 1, 0});
    recorder.record_positions({at("A", 1000)});
    recorder.flush();
    ASSERT_EQ(recorder.counters().written, 1u);
    std::filesystem::remove(path);

    recorder.record_positions({at("A", 2000)});
    recorder.flush();
    auto counters = recorder.counters();
    EXPECT_TRUE(counters.recording);
    EXPECT_NE(counters.last_error.find("history.sqlite"), std::string::npos) << counters.last_error;
    EXPECT_EQ(counters.failed, 1u);
    EXPECT_TRUE(std::filesystem::exists(path));

    recorder.record_positions({at("A", 3000)});
    recorder.flush();
    EXPECT_EQ(recorder.counters().written, 2u);
    app::history_range range;
    range.tag = "A";
    std::vector<std::int64_t> times;
    recorder.store().positions(range,
                               [&](const app::history_row& row) { times.push_back(row.time); });
    EXPECT_EQ(times, std::vector<std::int64_t>{3000});
}

}  // namespace
