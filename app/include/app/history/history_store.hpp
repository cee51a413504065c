#pragma once
// The position history's storage, behind an interface so that a server database (PostgreSQL, for
// sites whose servers share one) can replace the embedded SQLite file without touching the
// recorder, the zones or the API. Times are milliseconds since the epoch; x, y, z metres in the
// plan frame.
//
// Contract for an implementation:
// - One writer: append() and prune_before() are called from one thread only (the recorder's),
//   never at the same time as each other. Each append() is one transaction: after it returns
//   normally every row of the batch is durable; when it throws, none is.
// - Readers: the query functions may be called from other threads while the writer works, and
//   see only committed batches. They must not block the writer for long (SQLite's WAL mode; a
//   server database's MVCC).
// - Failures throw history_error (a full disk, a broken file, a lost connection); the caller
//   counts them and goes on.
// - Rows of one tag are ordered by (time, seq), where seq is a per-row number given by the store
//   that increases with insertion; together they make a stable cursor.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace app {

class history_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct history_row {
    std::string tag;
    std::int64_t time = 0;
    double x = 0;
    double y = 0;
    double z = 0;
    std::int64_t anchors = 0;
    std::int64_t seq = 0;    // given by the store; ignored by append()
    std::int64_t floor = 0;  // level of the floor the position is on
};

struct zone_event {
    std::string event;      // "enter" or "exit"
    std::int64_t zone = 0;  // the zone's id
    std::string zone_name;
    std::string tag;
    std::int64_t time = 0;
    double x = 0;
    double y = 0;
    std::int64_t seq = 0;  // given by the store; ignored by append()
};

struct tag_span {
    std::string tag;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// Where a query starts and ends. `after` is the cursor of a previous page: the seq of its last
// row, which the next page starts after (with its time, so the order stays (time, seq)).
struct history_range {
    std::optional<std::string> tag;  // events: any tag when empty; positions need one
    std::int64_t from = 0;           // inclusive
    std::int64_t to = INT64_MAX;     // inclusive
    std::optional<std::int64_t> after_time;
    std::optional<std::int64_t> after_seq;
    std::size_t limit = 10000;
};

struct history_batch {
    std::vector<history_row> positions;
    std::vector<zone_event> events;
    bool empty() const { return positions.empty() && events.empty(); }
};

class history_store {
  public:
    virtual ~history_store() = default;

    // Writes the batch in one transaction.
    virtual void append(const history_batch& batch) = 0;
    // Deletes at most `most` position rows and at most `most` events older than `time`; returns
    // how many rows went, so the caller repeats while it is `most` or more.
    virtual std::size_t prune_before(std::int64_t time, std::size_t most) = 0;

    // Calls `row` for each position of range.tag within the range, in (time, seq) order, at most
    // range.limit rows; returns how many were given. Thread-safe against the writer.
    virtual std::size_t positions(const history_range& range,
                                  const std::function<void(const history_row&)>& row) const = 0;
    virtual std::vector<zone_event> events(const history_range& range) const = 0;
    // The tags with their first and last time, by tag name (byte order), starting after `after`
    // (from the first when nothing), at most `limit`. Thread-safe against the writer.
    virtual std::vector<tag_span> tags(const std::optional<std::string>& after,
                                       std::size_t limit) const = 0;
};

// Opens (creating when missing) the SQLite history file at `path` in WAL mode. Throws
// history_error when it cannot be opened or is not a history file. When the file is deleted or
// replaced while open, queries throw history_error until the next append() or prune_before(),
// which starts a new file at `path` and throws history_error saying so (its batch not written).
std::unique_ptr<history_store> open_sqlite_history(const std::string& path);

}  // namespace app
