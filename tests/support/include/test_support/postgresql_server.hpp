#pragma once
// A PostgreSQL server of the test's own: initdb into a temporary folder, then the server on a
// free port of 127.0.0.1 with its unix socket in that folder, stopped and removed at
// destruction. PostgreSQL refuses to run as root, so under root the server's programs run as an
// unprivileged user (postgres, else nobody). Logins over TCP need a password (scram-sha-256):
// the role `user()` with `password()` owns the databases that create_database() makes; the
// superuser reaches it through the unix socket only.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

namespace test_support {

class PostgresqlServer {
  public:
    // Why no server can be started here (no PostgreSQL programs, root with no other user), or
    // nothing when one can.
    static std::optional<std::string> unavailable();

    // Starts the server (throws std::runtime_error with its log when it does not come up).
    // `durable`: fsync and synchronous commits as in production (the benchmarks); off for tests.
    explicit PostgresqlServer(bool durable = false);
    ~PostgresqlServer();
    PostgresqlServer(const PostgresqlServer&) = delete;
    PostgresqlServer& operator=(const PostgresqlServer&) = delete;

    int port() const { return port_; }
    static std::string user() { return "aoa"; }
    static std::string password() { return "test-password"; }
    // postgresql://aoa@127.0.0.1:PORT/NAME
    std::string url(const std::string& database) const;
    // A new empty database owned by user().
    void create_database(const std::string& name);
    // Runs `sql` as the superuser in `database`; returns the first column of the first row, or
    // "" (throws std::runtime_error on an error).
    std::string admin(const std::string& database, const std::string& sql);

  private:
    void run_as_owner(const std::vector<std::string>& argv, bool check = true);

    TempDir folder_;
    std::filesystem::path data_;
    int port_ = 0;
    bool started_ = false;
};

}  // namespace test_support
