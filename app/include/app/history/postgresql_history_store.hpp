#pragma once
// The position history in a PostgreSQL database that several servers share: every row carries
// the site and the name of the server that wrote it, and a server reads its own site's rows.

#include <memory>
#include <optional>
#include <string>

#include "app/history/history_store.hpp"

namespace app {

struct postgresql_history_options {
    std::string url;                      // postgresql://host:port/db, no password
    std::optional<std::string> password;  // AOA_PG_PASSWORD; else libpq's pgpass or service file
    std::string site;
    std::string server;
};

// The schema version this server writes; a database of a newer one is refused.
inline constexpr int kPostgresqlHistorySchema = 2;

// Checks the URL and connects, creating or migrating the schema. Throws history_error for a URL
// that is no PostgreSQL URL or holds a password, and for a database whose schema is newer than
// this server's. A database that cannot be reached yet is not an error: every call tries again
// (and throws history_error while it fails), so recording starts once the database is there.
std::unique_ptr<history_store> open_postgresql_history(const postgresql_history_options& options);

}  // namespace app
