// The history in one SQLite file, in WAL mode so that the API reads while the recorder writes.
// The writer and the readers each have their own connection; the readers' one is shared under a
// mutex. synchronous=NORMAL: a committed batch survives a crash of the server (the WAL is
// complete once the commit returns); a power cut may take back the last batches, never corrupt.
// Tables: positions (one row per recorded position), events (zone enter/exit) and tags (first and
// last time per tag, kept with each batch so that listing the tags reads no position row).
// Each write and each query first checks that the path still names the file opened: a file
// deleted or replaced under the server is noticed there, and the writer starts a new one.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include <string>
#include <string_view>
#include <utility>

#include <thread_safety/mutex.hpp>

#include "app/history/history_store.hpp"

namespace app {
namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS positions(
    seq INTEGER PRIMARY KEY, tag TEXT NOT NULL, time INTEGER NOT NULL,
    x REAL NOT NULL, y REAL NOT NULL, z REAL NOT NULL, anchors INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS positions_by_tag ON positions(tag, time, seq);
CREATE INDEX IF NOT EXISTS positions_by_time ON positions(time);
CREATE TABLE IF NOT EXISTS events(
    seq INTEGER PRIMARY KEY, time INTEGER NOT NULL, event TEXT NOT NULL, zone INTEGER NOT NULL,
    zone_name TEXT NOT NULL, tag TEXT NOT NULL, x REAL NOT NULL, y REAL NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_time ON events(time, seq);
CREATE TABLE IF NOT EXISTS tags(
    tag TEXT PRIMARY KEY, first INTEGER NOT NULL, last INTEGER NOT NULL) WITHOUT ROWID;
)sql";

class connection {
  public:
    explicit connection(const std::string& path) {
        const int status = sqlite3_open_v2(
            path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            nullptr);
        if (status != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
            sqlite3_close(db_);
            throw history_error("Unable to open the history file '" + path + "': " + message);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        sqlite3_extended_result_codes(db_, 1);
    }
    ~connection() { sqlite3_close(db_); }
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    sqlite3* get() const { return db_; }

    void execute(const char* sql) const {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            throw history_error("History database: " + text);
        }
    }

    [[noreturn]] void fail(const char* what) const {
        throw history_error(std::string("History database: ") + what + ": " + sqlite3_errmsg(db_));
    }

  private:
    sqlite3* db_ = nullptr;
};

// A prepared statement, reset for reuse when it goes out of use.
class statement {
  public:
    statement(const connection& db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v3(db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
            SQLITE_OK) {
            db.fail("prepare");
        }
    }
    ~statement() { sqlite3_finalize(stmt_); }
    statement(const statement&) = delete;
    statement& operator=(const statement&) = delete;

    statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(stmt_, index, value);
        return *this;
    }
    statement& bind(int index, double value) {
        sqlite3_bind_double(stmt_, index, value);
        return *this;
    }
    statement& bind(int index, const std::string& value) {
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    // Binds `values` to the parameters ?1, ?2, ... in order.
    template <typename... Values>
    statement& bind_all(const Values&... values) {
        int index = 0;
        (bind(++index, values), ...);
        return *this;
    }
    // True while a row is there.
    bool step() {
        const int status = sqlite3_step(stmt_);
        if (status == SQLITE_ROW) return true;
        if (status == SQLITE_DONE) return false;
        const std::string message = sqlite3_errmsg(db_.get());
        sqlite3_reset(stmt_);
        throw history_error("History database: " + message);
    }
    void run() {
        step();
        reset();
    }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    double real(int column) const { return sqlite3_column_double(stmt_, column); }
    std::string text(int column) const {
        const auto* bytes = sqlite3_column_text(stmt_, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                     : std::string();
    }

  private:
    const connection& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed.
class transaction {
  public:
    explicit transaction(const connection& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }
    ~transaction() {
        if (!done_) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        db_.execute("COMMIT");
        done_ = true;
    }

  private:
    const connection& db_;
    bool done_ = false;
};

// The file's identity: a path that now names another file (or none) means ours was deleted or
// replaced while open, and whatever is written to the open one is lost with it.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const file_identity&) const = default;
};

std::optional<file_identity> identity_of(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return file_identity{info.st_dev, info.st_ino};
}

class sqlite_history_store final : public history_store {
  public:
    explicit sqlite_history_store(const std::string& path) : path_(path) {
        thread_safety::mutex_lock writing(writer_mutex_);
        thread_safety::mutex_lock reading(reader_mutex_);
        open_locked();
    }

    void append(const history_batch& batch) override {
        thread_safety::mutex_lock writing(writer_mutex_);
        recreate_if_gone_locked();
        transaction work(*writer_);
        for (const auto& row : batch.positions) {
            insert_position_
                ->bind_all(row.tag, row.time, row.x, row.y, row.z, row.anchors, row.floor)
                .run();
            touch_tag_->bind_all(row.tag, row.time).run();
        }
        for (const auto& event : batch.events) {
            insert_event_
                ->bind_all(event.time, event.event, event.zone, event.zone_name, event.tag, event.x,
                           event.y)
                .run();
        }
        work.commit();
    }

    std::size_t prune_before(std::int64_t time, std::size_t most) override {
        thread_safety::mutex_lock writing(writer_mutex_);
        recreate_if_gone_locked();
        transaction work(*writer_);
        const std::size_t removed_positions = delete_oldest("positions", time, most);
        const std::size_t removed_events = delete_oldest("events", time, most);
        if (removed_positions > 0) {
            // The tags whose oldest rows went: their first time moves on, or they go.
            statement emptied(*writer_,
                              "DELETE FROM tags WHERE first < ?1 AND NOT EXISTS (SELECT 1 FROM "
                              "positions WHERE positions.tag = tags.tag)");
            emptied.bind(1, time).run();
            statement spans(*writer_,
                            "UPDATE tags SET first = (SELECT min(time) FROM positions WHERE "
                            "positions.tag = tags.tag) WHERE first < ?1");
            spans.bind(1, time).run();
        }
        work.commit();
        return std::max(removed_positions, removed_events);
    }

    std::size_t positions(const history_range& range,
                          const std::function<void(const history_row&)>& row) const override {
        thread_safety::mutex_lock lock(reader_mutex_);
        refuse_if_gone_locked();
        statement query(
            *reader_,
            "SELECT seq, time, x, y, z, anchors, floor FROM positions WHERE tag = ?1 AND "
            "time >= ?2 AND time <= ?3 AND (time, seq) > (?4, ?5) ORDER BY time, seq "
            "LIMIT ?6");
        // The index's range starts at the cursor's time, not at `from`: otherwise every page of
        // an export would walk the rows of all the pages before it.
        query.bind(1, range.tag.value_or(""))
            .bind(2, std::max(range.from, range.after_time.value_or(INT64_MIN)))
            .bind(3, range.to)
            .bind(4, range.after_time.value_or(INT64_MIN))
            .bind(5, range.after_seq.value_or(INT64_MIN))
            .bind(6, static_cast<std::int64_t>(range.limit));
        std::size_t given = 0;
        history_row record;
        record.tag = range.tag.value_or("");
        while (query.step()) {
            record.seq = query.integer(0);
            record.time = query.integer(1);
            record.x = query.real(2);
            record.y = query.real(3);
            record.z = query.real(4);
            record.anchors = query.integer(5);
            record.floor = query.integer(6);
            row(record);
            ++given;
        }
        return given;
    }

    std::vector<zone_event> events(const history_range& range) const override {
        thread_safety::mutex_lock lock(reader_mutex_);
        refuse_if_gone_locked();
        statement query(*reader_,
                        "SELECT seq, time, event, zone, zone_name, tag, x, y FROM events WHERE "
                        "(?1 IS NULL OR tag = ?1) AND time >= ?2 AND time <= ?3 AND (time, seq) > "
                        "(?4, ?5) ORDER BY time, seq LIMIT ?6");
        if (range.tag) query.bind(1, *range.tag);
        query.bind(2, std::max(range.from, range.after_time.value_or(INT64_MIN)))
            .bind(3, range.to)
            .bind(4, range.after_time.value_or(INT64_MIN))
            .bind(5, range.after_seq.value_or(INT64_MIN))
            .bind(6, static_cast<std::int64_t>(range.limit));
        std::vector<zone_event> found;
        while (query.step()) {
            found.push_back({query.text(2), query.integer(3), query.text(4), query.text(5),
                             query.integer(1), query.real(6), query.real(7), query.integer(0)});
        }
        return found;
    }

    std::vector<tag_span> tags(const std::optional<std::string>& after,
                               std::size_t limit) const override {
        thread_safety::mutex_lock lock(reader_mutex_);
        refuse_if_gone_locked();
        statement query(*reader_,
                        "SELECT tag, first, last FROM tags WHERE ?1 IS NULL OR tag > ?1 ORDER BY "
                        "tag LIMIT ?2");
        if (after) query.bind(1, *after);
        query.bind(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
        std::vector<tag_span> found;
        while (query.step()) found.push_back({query.text(0), query.integer(1), query.integer(2)});
        return found;
    }

  private:
    void open_locked() REQUIRES(writer_mutex_, reader_mutex_) {
        writer_ = std::make_unique<connection>(path_);
        writer_->execute("PRAGMA journal_mode=WAL");
        writer_->execute("PRAGMA synchronous=NORMAL");
        writer_->execute(kSchema);
        // Files from before floors lack the column; their positions are on the ground floor.
        try {
            writer_->execute("ALTER TABLE positions ADD COLUMN floor INTEGER NOT NULL DEFAULT 0");
        } catch (const history_error& error) {
            if (std::string_view(error.what()).find("duplicate column") == std::string_view::npos)
                throw;
        }
        insert_position_.emplace(*writer_,
                                 "INSERT INTO positions(tag, time, x, y, z, anchors, floor) "
                                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        insert_event_.emplace(*writer_,
                              "INSERT INTO events(time, event, zone, zone_name, tag, x, y) "
                              "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        touch_tag_.emplace(*writer_,
                           "INSERT INTO tags(tag, first, last) VALUES(?1, ?2, ?2) ON CONFLICT(tag) "
                           "DO UPDATE SET first = min(first, ?2), last = max(last, ?2)");
        reader_ = std::make_unique<connection>(path_);
        const auto identity = identity_of(path_);
        if (!identity) throw history_error("The history file '" + path_ + "' vanished on opening");
        thread_safety::mutex_lock lock(identity_mutex_);
        identity_ = *identity;
    }

    bool gone() const {
        const auto now = identity_of(path_);
        thread_safety::mutex_lock lock(identity_mutex_);
        return !now || !(*now == identity_);
    }

    // Readers cannot help a file that is gone; the writer starts a new one with its next batch.
    void refuse_if_gone_locked() const REQUIRES(reader_mutex_) {
        if (gone()) {
            throw history_error("The history file '" + path_ +
                                "' was deleted or replaced; a new one is started with the next "
                                "write");
        }
    }

    // Closes the connections to a file deleted or replaced while open and starts on the path
    // anew; throws history_error saying so (the batch in hand is not written, so the caller
    // counts it and the error shows in the status).
    void recreate_if_gone_locked() REQUIRES(writer_mutex_) {
        if (!gone()) return;
        thread_safety::mutex_lock reading(reader_mutex_);
        insert_position_.reset();
        insert_event_.reset();
        touch_tag_.reset();
        reader_.reset();
        writer_.reset();
        // The write-ahead log and its index belonged to the old file: left in place, they would
        // be replayed into the new one.
        for (const char* suffix : {"-wal", "-shm"}) {
            std::error_code ignored;
            std::filesystem::remove(path_ + suffix, ignored);
        }
        try {
            open_locked();
        } catch (const history_error& error) {
            throw history_error("The history file '" + path_ +
                                "' was deleted or replaced while open and cannot be started "
                                "again: " +
                                error.what());
        }
        throw history_error("The history file '" + path_ +
                            "' was deleted or replaced while open; a new one was started (the "
                            "rows since the last write before that are lost)");
    }

    // Deletes the oldest rows of `table` (at most `most`) whose time is before `time`, inside the
    // writer's transaction; returns how many went.
    std::size_t delete_oldest(const std::string& table, std::int64_t time, std::size_t most)
        REQUIRES(writer_mutex_) {
        const std::string sql = "DELETE FROM " + table + " WHERE seq IN (SELECT seq FROM " + table +
                                " WHERE time < ?1 ORDER BY time LIMIT ?2)";
        statement oldest(*writer_, sql.c_str());
        oldest.bind_all(time, static_cast<std::int64_t>(most)).run();
        return static_cast<std::size_t>(sqlite3_changes(writer_->get()));
    }

    const std::string path_;
    // The writer's: held by append and prune (one thread, so uncontended) and by a reopening.
    thread_safety::mutex writer_mutex_;
    std::unique_ptr<connection> writer_ GUARDED_BY(writer_mutex_);
    std::optional<statement> insert_position_ GUARDED_BY(writer_mutex_);
    std::optional<statement> insert_event_ GUARDED_BY(writer_mutex_);
    std::optional<statement> touch_tag_ GUARDED_BY(writer_mutex_);
    mutable thread_safety::mutex reader_mutex_ ACQUIRED_AFTER(writer_mutex_);
    std::unique_ptr<connection> reader_ GUARDED_BY(reader_mutex_);
    mutable thread_safety::mutex identity_mutex_ ACQUIRED_AFTER(reader_mutex_);
    file_identity identity_ GUARDED_BY(identity_mutex_);
};

}  // namespace

std::unique_ptr<history_store> open_sqlite_history(const std::string& path) {
    return std::make_unique<sqlite_history_store>(path);
}

}  // namespace app
