#include "history_backends.hpp"

#include <atomic>
#include <stdexcept>

namespace history_test {

test_support::PostgresqlServer* shared_postgresql(std::string* why) {
    static const std::optional<std::string> unavailable =
        test_support::PostgresqlServer::unavailable();
    if (unavailable) {
        if (why) *why = *unavailable;
        return nullptr;
    }
    static test_support::PostgresqlServer server;
    return &server;
}

app::postgresql_history_options new_postgresql_database() {
    static std::atomic<int> next{0};
    auto* server = shared_postgresql();
    if (!server) throw std::runtime_error("no PostgreSQL server");
    const std::string name = "history_" + std::to_string(++next);
    server->create_database(name);
    return {server->url(name), test_support::PostgresqlServer::password(), "site", "s1"};
}

std::unique_ptr<app::history_store> new_store(const std::string& backend,
                                              const test_support::TempDir& folder) {
    if (backend == "postgresql") return app::open_postgresql_history(new_postgresql_database());
    return app::open_sqlite_history((folder.path() / "history.sqlite").string());
}

}  // namespace history_test
