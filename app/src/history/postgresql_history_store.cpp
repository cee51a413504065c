// The history in PostgreSQL. One connection writes (batches in one transaction each: the
// positions and events by COPY, the tags' spans by one multi-row upsert), another one, shared
// under a mutex, reads; PostgreSQL's MVCC keeps the readers off the writer's way. A lost
// connection is opened anew by the next call, which fails (and is counted) until it can.
// The schema is versioned in history_schema and created or migrated under a transaction-level
// advisory lock, so servers that start together do not race. Tables: history_positions,
// history_events and history_tags (first and last time per site and tag), every row with its
// site; position and event rows also name the server that wrote them.
#include "app/history/postgresql_history_store.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <thread_safety/mutex.hpp>

#include "app/postgresql/pg_connection.hpp"

namespace app {
namespace {

// Taken while the schema is created or migrated ("aoa_hist").
constexpr const char* kMigrationLock = "7016996765293437812";
// Rows one query fetches: a long range is read in pages of this many, so memory stays bounded.
constexpr std::size_t kReadPage = 10000;
// Tags one upsert statement carries (three parameters each, below libpq's 65,535).
constexpr std::size_t kTagsPerUpsert = 1000;

// The schema, one entry per version: entry i takes a database of version i to version i + 1.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE history_positions(
    seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    site text NOT NULL, server text NOT NULL, tag text NOT NULL, time bigint NOT NULL,
    x double precision NOT NULL, y double precision NOT NULL, z double precision NOT NULL,
    anchors bigint NOT NULL);
CREATE INDEX history_positions_by_tag ON history_positions(site, tag, time, seq);
CREATE INDEX history_positions_by_time ON history_positions(site, time);
CREATE TABLE history_events(
    seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    site text NOT NULL, server text NOT NULL, time bigint NOT NULL, event text NOT NULL,
    zone bigint NOT NULL, zone_name text NOT NULL, tag text NOT NULL,
    x double precision NOT NULL, y double precision NOT NULL);
CREATE INDEX history_events_by_time ON history_events(site, time, seq);
CREATE INDEX history_events_by_tag ON history_events(site, tag, time, seq);
CREATE TABLE history_tags(
    site text NOT NULL, tag text NOT NULL, first bigint NOT NULL, last bigint NOT NULL,
    PRIMARY KEY(site, tag));
)sql",
    // Positions carry the level of their floor; those written before are on the ground floor.
    "ALTER TABLE history_positions ADD COLUMN floor integer NOT NULL DEFAULT 0;",
};
static_assert(std::size(kMigrations) == kPostgresqlHistorySchema);

std::string text(std::int64_t value) {
    return std::to_string(value);
}

// A database written by a newer server: refused at start rather than written into.
class newer_schema : public history_error {
  public:
    using history_error::history_error;
};

// Rolls back unless committed (and the session is still there to roll back).
class pg_transaction {
  public:
    explicit pg_transaction(pg_connection& db) : db_(db) { db_.exec("BEGIN"); }
    ~pg_transaction() {
        if (done_ || !db_.connected()) return;
        try {
            db_.exec("ROLLBACK");
        } catch (const pg_error&) {
        }
    }
    void commit() {
        db_.exec("COMMIT");
        done_ = true;
    }

  private:
    pg_connection& db_;
    bool done_ = false;
};

// Creates or migrates the schema; throws history_error for a newer one.
void migrate(pg_connection& db) {
    pg_transaction work(db);
    db.exec(std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")");
    db.exec("CREATE TABLE IF NOT EXISTS history_schema(version integer NOT NULL)");
    const auto found = db.exec("SELECT coalesce(max(version), 0) FROM history_schema");
    const std::int64_t version = found.integer(0, 0);
    if (version > kPostgresqlHistorySchema) {
        throw newer_schema("The history database has schema version " + text(version) +
                           ", newer than this server's " + text(kPostgresqlHistorySchema));
    }
    if (version == kPostgresqlHistorySchema) return;
    for (auto step = version; step < kPostgresqlHistorySchema; ++step) {
        db.exec(kMigrations[step]);
    }
    db.exec("DELETE FROM history_schema");
    db.exec("INSERT INTO history_schema(version) VALUES(" + text(kPostgresqlHistorySchema) + ")");
    work.commit();
}

// Runs `work` on `db`, connecting (and checking the schema) first when needed; every failure
// becomes a history_error. A session that had been there and is found gone (a restarted
// database, a killed backend) gets one more try on a new one: its transaction never committed.
template <typename Work>
auto on(pg_connection& db, Work&& work) {
    for (int attempt = 0;; ++attempt) {
        bool fresh = false;
        try {
            fresh = db.ensure();
            if (fresh) {
                try {
                    migrate(db);
                } catch (...) {
                    db.close();  // the schema is checked again on the next try
                    throw;
                }
            }
            return work();
        } catch (const pg_error& error) {
            if (attempt == 0 && !fresh && !db.connected()) continue;
            throw history_error(error.what());
        }
    }
}

class postgresql_history_store final : public history_store {
  public:
    explicit postgresql_history_store(const postgresql_history_options& options)
        : site_(options.site),
          server_(options.server),
          writer_(options.url, options.password, "aoa-server history"),
          reader_(options.url, options.password, "aoa-server history reader") {
        append_copy_text(site_copy_, site_);
        site_copy_ += '\t';
        append_copy_text(site_copy_, server_);
        site_copy_ += '\t';
    }

    // Connects now, so that a newer schema is refused at start; an unreachable database is not.
    void try_connect() {
        try {
            on(writer_, [] { return 0; });
        } catch (const newer_schema&) {
            throw;
        } catch (const history_error&) {
            // Not there yet: the recorder's calls try again and count the failures.
        }
    }

    void append(const history_batch& batch) override {
        if (batch.empty()) return;
        on(writer_, [&] {
            pg_transaction work(writer_);
            if (!batch.positions.empty()) {
                write_positions(batch.positions);
                write_tag_spans(batch.positions);
            }
            if (!batch.events.empty()) write_events(batch.events);
            work.commit();
            return 0;
        });
    }

    std::size_t prune_before(std::int64_t time, std::size_t most) override {
        return on(writer_, [&] {
            pg_transaction work(writer_);
            const std::vector<std::optional<std::string>> params{
                site_, text(time), text(static_cast<std::int64_t>(most))};
            const auto positions = writer_.exec(
                "DELETE FROM history_positions WHERE seq IN (SELECT seq FROM history_positions "
                "WHERE site = $1 AND time < $2 ORDER BY time LIMIT $3)",
                params);
            const auto events = writer_.exec(
                "DELETE FROM history_events WHERE seq IN (SELECT seq FROM history_events WHERE "
                "site = $1 AND time < $2 ORDER BY time LIMIT $3)",
                params);
            if (positions.affected() > 0) {
                // The tags whose oldest rows went: their first time moves on, or they go.
                const std::vector<std::optional<std::string>> span{site_, text(time)};
                writer_.exec(
                    "DELETE FROM history_tags t WHERE t.site = $1 AND t.first < $2 AND NOT EXISTS "
                    "(SELECT 1 FROM history_positions p WHERE p.site = t.site AND p.tag = t.tag)",
                    span);
                writer_.exec(
                    "UPDATE history_tags t SET first = (SELECT min(time) FROM history_positions p "
                    "WHERE p.site = t.site AND p.tag = t.tag) WHERE t.site = $1 AND t.first < $2",
                    span);
            }
            work.commit();
            return static_cast<std::size_t>(std::max(positions.affected(), events.affected()));
        });
    }

    std::size_t positions(const history_range& range,
                          const std::function<void(const history_row&)>& row) const override {
        thread_safety::mutex_lock lock(reader_mutex_);
        pg_connection& db = *reader_of_lock();
        return on(db, [&] {
            history_row record;
            record.tag = range.tag.value_or("");
            std::int64_t after_time = range.after_time.value_or(INT64_MIN);
            std::int64_t after_seq = range.after_seq.value_or(INT64_MIN);
            std::size_t given = 0;
            while (given < range.limit) {
                const std::size_t page = std::min(kReadPage, range.limit - given);
                const auto found = db.exec(
                    "SELECT seq, time, x, y, z, anchors, floor FROM history_positions WHERE site = "
                    "$1 "
                    "AND tag = $2 AND time >= $3 AND time <= $4 AND (time, seq) > ($5, $6) "
                    "ORDER BY time, seq LIMIT $7",
                    {site_, record.tag, text(range.from), text(range.to), text(after_time),
                     text(after_seq), text(static_cast<std::int64_t>(page))});
                for (int i = 0; i < found.rows(); ++i) {
                    record.seq = found.integer(i, 0);
                    record.time = found.integer(i, 1);
                    record.x = found.real(i, 2);
                    record.y = found.real(i, 3);
                    record.z = found.real(i, 4);
                    record.anchors = found.integer(i, 5);
                    record.floor = found.integer(i, 6);
                    row(record);
                }
                given += static_cast<std::size_t>(found.rows());
                if (static_cast<std::size_t>(found.rows()) < page) break;
                after_time = record.time;
                after_seq = record.seq;
            }
            return given;
        });
    }

    std::vector<zone_event> events(const history_range& range) const override {
        thread_safety::mutex_lock lock(reader_mutex_);
        pg_connection& db = *reader_of_lock();
        return on(db, [&] {
            const auto found = db.exec(
                "SELECT seq, time, event, zone, zone_name, tag, x, y FROM history_events WHERE "
                "site = $1 AND ($2::text IS NULL OR tag = $2) AND time >= $3 AND time <= $4 AND "
                "(time, seq) > ($5, $6) ORDER BY time, seq LIMIT $7",
                {site_, range.tag, text(range.from), text(range.to),
                 text(range.after_time.value_or(INT64_MIN)),
                 text(range.after_seq.value_or(INT64_MIN)),
                 text(static_cast<std::int64_t>(range.limit))});
            std::vector<zone_event> events;
            events.reserve(static_cast<std::size_t>(found.rows()));
            for (int i = 0; i < found.rows(); ++i) {
                events.push_back({found.text(i, 2), found.integer(i, 3), found.text(i, 4),
                                  found.text(i, 5), found.integer(i, 1), found.real(i, 6),
                                  found.real(i, 7), found.integer(i, 0)});
            }
            return events;
        });
    }

    std::vector<tag_span> tags(const std::optional<std::string>& after,
                               std::size_t limit) const override {
        thread_safety::mutex_lock lock(reader_mutex_);
        pg_connection& db = *reader_of_lock();
        return on(db, [&] {
            // Byte order, as the SQLite store lists them, whatever the database's collation.
            const auto found = db.exec(
                "SELECT tag, first, last FROM history_tags WHERE site = $1 AND ($2::text IS NULL "
                "OR tag COLLATE \"C\" > $2::text COLLATE \"C\") ORDER BY tag COLLATE \"C\" LIMIT "
                "$3",
                {site_, after,
                 text(static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)))});
            std::vector<tag_span> tags;
            tags.reserve(static_cast<std::size_t>(found.rows()));
            for (int i = 0; i < found.rows(); ++i) {
                tags.push_back({found.text(i, 0), found.integer(i, 1), found.integer(i, 2)});
            }
            return tags;
        });
    }

  private:
    void write_positions(const std::vector<history_row>& rows) {
        std::string data;
        data.reserve(rows.size() * (site_copy_.size() + 64));
        for (const auto& row : rows) {
            data += site_copy_;
            append_copy_text(data, row.tag);
            data += '\t';
            append_copy_integer(data, row.time);
            data += '\t';
            append_copy_real(data, row.x);
            data += '\t';
            append_copy_real(data, row.y);
            data += '\t';
            append_copy_real(data, row.z);
            data += '\t';
            append_copy_integer(data, row.anchors);
            data += '\t';
            append_copy_integer(data, row.floor);
            data += '\n';
        }
        writer_.copy_in(
            "COPY history_positions(site, server, tag, time, x, y, z, anchors, floor) FROM STDIN",
            data);
    }

    void write_events(const std::vector<zone_event>& events) {
        std::string data;
        for (const auto& event : events) {
            data += site_copy_;
            append_copy_integer(data, event.time);
            data += '\t';
            append_copy_text(data, event.event);
            data += '\t';
            append_copy_integer(data, event.zone);
            data += '\t';
            append_copy_text(data, event.zone_name);
            data += '\t';
            append_copy_text(data, event.tag);
            data += '\t';
            append_copy_real(data, event.x);
            data += '\t';
            append_copy_real(data, event.y);
            data += '\n';
        }
        writer_.copy_in(
            "COPY history_events(site, server, time, event, zone, zone_name, tag, x, y) FROM STDIN",
            data);
    }

    // The batch's first and last time per tag, merged into the stored spans. In tag order, so
    // that two servers writing the same tags cannot deadlock.
    void write_tag_spans(const std::vector<history_row>& rows) {
        std::map<std::string, std::pair<std::int64_t, std::int64_t>, std::less<>> spans;
        for (const auto& row : rows) {
            auto [span, added] = spans.try_emplace(row.tag, row.time, row.time);
            if (!added) {
                span->second.first = std::min(span->second.first, row.time);
                span->second.second = std::max(span->second.second, row.time);
            }
        }
        auto next = spans.begin();
        while (next != spans.end()) {
            std::string sql = "INSERT INTO history_tags(site, tag, first, last) VALUES ";
            std::vector<std::optional<std::string>> params{site_};
            for (std::size_t n = 0; n < kTagsPerUpsert && next != spans.end(); ++n, ++next) {
                const auto at = params.size();
                if (n > 0) sql += ", ";
                sql += "($1, $" + std::to_string(at + 1) + ", $" + std::to_string(at + 2) +
                       "::bigint, $" + std::to_string(at + 3) + "::bigint)";
                params.push_back(next->first);
                params.push_back(text(next->second.first));
                params.push_back(text(next->second.second));
            }
            sql +=
                " ON CONFLICT (site, tag) DO UPDATE SET first = LEAST(history_tags.first, "
                "EXCLUDED.first), last = GREATEST(history_tags.last, EXCLUDED.last)";
            writer_.exec(sql, params);
        }
    }

    // The reader, for the queries' lambdas, which run under the lock the caller holds.
    pg_connection* reader_of_lock() const REQUIRES(reader_mutex_) { return &reader_; }

    const std::string site_;
    const std::string server_;
    std::string site_copy_;  // site and server as the first two COPY fields
    pg_connection writer_;
    mutable thread_safety::mutex reader_mutex_;
    mutable pg_connection reader_ GUARDED_BY(reader_mutex_);
};

}  // namespace

std::unique_ptr<history_store> open_postgresql_history(const postgresql_history_options& options) {
    try {
        auto store = std::make_unique<postgresql_history_store>(options);
        store->try_connect();
        return store;
    } catch (const pg_error& error) {
        throw history_error(error.what());
    }
}

}  // namespace app
