#pragma once
// One libpq connection to a PostgreSQL server, for the shared history and the cluster's locks.
// The address is a "postgresql://host:port/db" URL without a password: the password comes from
// the caller (the environment) or from libpq's own service and pgpass files, so it is never in
// "config.json", in a log line or in an answer. A connection that was lost is opened anew by
// ensure(); every failure throws pg_error with libpq's message.

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace app {

class pg_error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws pg_error saying what is wrong when `url` is not a PostgreSQL URL or holds a password.
void check_pg_url(const std::string& url);

// A query's result; empty values are SQL NULL only where the query can give one.
class pg_result {
  public:
    explicit pg_result(PGresult* result) : result_(result, PQclear) {}
    int rows() const { return PQntuples(result_.get()); }
    bool null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
    std::string text(int row, int column) const;
    std::int64_t integer(int row, int column) const;
    double real(int row, int column) const;
    // The number of rows a command touched ("DELETE 12" gives 12).
    std::int64_t affected() const;
    PGresult* raw() const { return result_.get(); }
    PGresult* release() { return result_.release(); }

  private:
    std::unique_ptr<PGresult, void (*)(PGresult*)> result_;
};

class pg_connection {
  public:
    // Checks the URL; connects at the first ensure(). `application` is the name the server shows
    // in pg_stat_activity.
    pg_connection(std::string url, std::optional<std::string> password, std::string application);
    ~pg_connection();
    pg_connection(const pg_connection&) = delete;
    pg_connection& operator=(const pg_connection&) = delete;

    // Connects when there is no good connection; true when it had to (a new session: session
    // state such as advisory locks is gone). Throws pg_error when it cannot.
    bool ensure();
    bool connected() const;
    // Closes the session (and so frees its advisory locks).
    void close();

    pg_result exec(const std::string& sql);
    // `params` as text, nullopt for NULL.
    pg_result exec(const std::string& sql, const std::vector<std::optional<std::string>>& params);
    // Runs a "COPY ... FROM STDIN" with `data` in COPY's text format.
    void copy_in(const std::string& sql, const std::string& data);
    // A round trip that fails when the session is gone (a killed backend, a dead server) or
    // gives no answer `within` (a peer that no longer answers counts as gone).
    bool alive(std::chrono::milliseconds within);

  private:
    [[noreturn]] void fail(const std::string& what);
    pg_result checked(PGresult* result, const std::string& what);

    const std::string url_;
    const std::optional<std::string> password_;
    const std::string application_;
    PGconn* conn_ = nullptr;
};

// Quotes `text` for COPY's text format (backslash, tab, newline, carriage return).
void append_copy_text(std::string& out, const std::string& text);
void append_copy_real(std::string& out, double value);
void append_copy_integer(std::string& out, std::int64_t value);

}  // namespace app
