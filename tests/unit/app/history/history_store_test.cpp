// The history stores (the SQLite file and a PostgreSQL database, one table of cases for both):
// order, bounds and cursors of the queries, the tags' spans, pruning in batches, and files that
// are no history.
#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "app/history/history_store.hpp"
#include "history_backends.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using app::history_batch;
using app::history_range;
using app::history_row;

std::vector<history_row> all_rows(const app::history_store& store, history_range range) {
    std::vector<history_row> rows;
    store.positions(range, [&](const history_row& row) { rows.push_back(row); });
    return rows;
}

class HistoryStore : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        std::string why;
        if (GetParam() == "postgresql" && !history_test::shared_postgresql(&why)) {
            GTEST_SKIP() << "no PostgreSQL here: " << why;
        }
        store = history_test::new_store(GetParam(), folder);
        history_batch batch;
        // Two tags interleaved, B on the floor above; tag A has two rows at time 3000 (same
        // time, kept in order).
        for (std::int64_t t = 1000; t <= 5000; t += 1000) {
            batch.positions.push_back({"A", t, t / 1000.0, 2, 0.5, 4, 0});
            batch.positions.push_back({"B", t + 500, 9, 9, 9, 3, 0, 1});
        }
        batch.positions.push_back({"A", 3000, 30, 2, 0.5, 4, 0});
        store->append(batch);
    }
    test_support::TempDir folder;
    std::unique_ptr<app::history_store> store;
};

TEST_P(HistoryStore, QueriesKeepTimeOrderAndTheirBounds) {
    struct bound_case {
        std::int64_t from;
        std::int64_t to;
        std::vector<std::int64_t> times;
    };
    const bound_case cases[] = {
        {0, INT64_MAX, {1000, 2000, 3000, 3000, 4000, 5000}},
        {2000, 4000, {2000, 3000, 3000, 4000}},  // both ends inclusive
        {3000, 3000, {3000, 3000}},
        {5001, 9000, {}},
    };
    for (const auto& c : cases) {
        history_range range;
        range.tag = "A";
        range.from = c.from;
        range.to = c.to;
        std::vector<std::int64_t> times;
        for (const auto& row : all_rows(*store, range)) times.push_back(row.time);
        EXPECT_EQ(times, c.times) << c.from << ".." << c.to;
    }
    history_range other;
    other.tag = "nobody";
    EXPECT_TRUE(all_rows(*store, other).empty());
    // Every field of a row comes back as written.
    other.tag = "B";
    const auto b = all_rows(*store, other);
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[0].time, 1500);
    EXPECT_EQ(b[0].z, 9);
    EXPECT_EQ(b[0].anchors, 3);
    EXPECT_EQ(b[0].floor, 1);
}

TEST_P(HistoryStore, PagesWithTheCursorGiveEveryRowOnce) {
    for (const std::size_t limit : {1u, 2u, 4u, 100u}) {
        history_range range;
        range.tag = "A";
        range.limit = limit;
        std::vector<double> xs;
        while (true) {
            const auto page = all_rows(*store, range);
            ASSERT_LE(page.size(), limit);
            for (const auto& row : page) xs.push_back(row.x);
            if (page.size() < limit) break;
            range.after_time = page.back().time;
            range.after_seq = page.back().seq;
        }
        // The two rows of time 3000 in the order written, across a page border or not.
        EXPECT_EQ(xs, (std::vector<double>{1, 2, 3, 30, 4, 5})) << "limit " << limit;
    }
}

TEST_P(HistoryStore, TagsHaveTheirSpansAndPruningMovesThem) {
    auto tags = store->tags(std::nullopt, SIZE_MAX);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].tag, "A");
    EXPECT_EQ(tags[0].first, 1000);
    EXPECT_EQ(tags[0].last, 5000);
    EXPECT_EQ(tags[1].first, 1500);
    EXPECT_EQ(tags[1].last, 5500);
    // Pages: at most the limit, each after the previous page's last tag.
    const auto first_page = store->tags(std::nullopt, 1);
    ASSERT_EQ(first_page.size(), 1u);
    EXPECT_EQ(first_page[0].tag, "A");
    const auto second_page = store->tags("A", 1);
    ASSERT_EQ(second_page.size(), 1u);
    EXPECT_EQ(second_page[0].tag, "B");
    EXPECT_TRUE(store->tags("B", 1).empty());

    // Rows before 4200 go in batches of two: 5 rows of A and 3 of B are older.
    std::size_t removed = 0;
    int steps = 0;
    while (true) {
        const auto step = store->prune_before(4200, 2);
        removed += step;
        ++steps;
        if (step < 2) break;
    }
    EXPECT_EQ(removed, 8u);
    EXPECT_EQ(steps, 5);
    tags = store->tags(std::nullopt, SIZE_MAX);
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0].first, 5000);
    EXPECT_EQ(tags[1].first, 4500);

    // A tag with no rows left is no longer listed.
    while (store->prune_before(5200, 100) > 0) {
    }
    tags = store->tags(std::nullopt, SIZE_MAX);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].tag, "B");
}

TEST_P(HistoryStore, EventsByTagAndTime) {
    history_batch batch;
    batch.events.push_back({"enter", 1, "dock", "A", 1000, 1, 1, 0});
    batch.events.push_back({"enter", 2, "gate", "B", 1100, 2, 2, 0});
    batch.events.push_back({"exit", 1, "dock", "A", 2000, 3, 3, 0});
    store->append(batch);
    history_range any;
    any.tag.reset();
    EXPECT_EQ(store->events(any).size(), 3u);
    history_range a;
    a.tag = "A";
    const auto found = store->events(a);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].event, "exit");
    EXPECT_EQ(found[1].zone, 1);
    EXPECT_EQ(found[1].zone_name, "dock");
    EXPECT_EQ(found[1].x, 3);
    a.from = 1500;
    EXPECT_EQ(store->events(a).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, HistoryStore, testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST(HistoryStoreFile, AFileThatIsNoDatabaseIsRefused) {
    test_support::TempDir folder;
    const auto path = folder.path() / "history.sqlite";
    std::ofstream(path) << "this is not a database, it is a text file of some length\n"
                        << std::string(4096, 'x');
    EXPECT_THROW(app::open_sqlite_history(path.string()), app::history_error);
    EXPECT_THROW(app::open_sqlite_history((folder.path() / "missing" / "h.sqlite").string()),
                 app::history_error);
}

TEST(HistoryStoreFile, RowsSurviveReopening) {
    test_support::TempDir folder;
    const auto path = (folder.path() / "history.sqlite").string();
    {
        auto store = app::open_sqlite_history(path);
        history_batch batch;
        batch.positions.push_back({"T", 42, 1, 2, 3, 4, 0});
        store->append(batch);
    }
    auto store = app::open_sqlite_history(path);
    history_range range;
    range.tag = "T";
    const auto rows = all_rows(*store, range);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].anchors, 4);
    EXPECT_EQ(rows[0].z, 3);
}

// A file deleted (or replaced) under the open store: queries refuse with a message instead of
// reading a file nobody will see again, the next write starts a new file and says so, and rows go
// on into the new file.
TEST(HistoryStoreFile, AFileDeletedWhileOpenIsNoticedAndStartedAgain) {
    test_support::TempDir folder;
    const auto path = folder.path() / "history.sqlite";
    auto store = app::open_sqlite_history(path.string());
    history_batch batch;
    batch.positions.push_back({"T", 42, 1, 2, 3, 4, 0});
    store->append(batch);
    history_range range;
    range.tag = "T";
    ASSERT_EQ(all_rows(*store, range).size(), 1u);

    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(path.string() + suffix);
    }
    EXPECT_THROW(all_rows(*store, range), app::history_error);
    EXPECT_THROW(store->tags(std::nullopt, 10), app::history_error);
    try {
        store->append(batch);
        ADD_FAILURE() << "a write into the deleted file succeeded";
    } catch (const app::history_error& error) {
        EXPECT_NE(std::string(error.what()).find("deleted or replaced"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    batch.positions[0].time = 43;
    store->append(batch);
    const auto rows = all_rows(*store, range);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].time, 43);

    // Replaced by another file: the same.
    const auto other = folder.path() / "other.sqlite";
    app::open_sqlite_history(other.string());
    std::filesystem::rename(other, path);
    EXPECT_THROW(store->append(batch), app::history_error);
    store->append(batch);
    EXPECT_EQ(all_rows(*store, range).size(), 1u);
    // The file on the path is the one written: a store opened on it anew sees the row.
    EXPECT_EQ(all_rows(*app::open_sqlite_history(path.string()), range).size(), 1u);
}

}  // namespace
