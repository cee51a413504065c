#pragma once
// The history stores the store tests run against: the SQLite file in a temporary folder, and a
// PostgreSQL database of its own on the test program's PostgreSQL server (started at the first
// use, stopped when the program ends).

#include <memory>
#include <optional>
#include <string>

#include "app/history/history_store.hpp"
#include "app/history/postgresql_history_store.hpp"
#include "test_support/postgresql_server.hpp"
#include "test_support/temp_dir.hpp"

namespace history_test {

// The program's PostgreSQL server, or null with the reason in `why` when none can run here.
test_support::PostgresqlServer* shared_postgresql(std::string* why = nullptr);

// Options for a store on a new empty database of the shared server (site "site", server "s1").
app::postgresql_history_options new_postgresql_database();

// A new empty store of `backend` ("sqlite" or "postgresql").
std::unique_ptr<app::history_store> new_store(const std::string& backend,
                                              const test_support::TempDir& folder);

}  // namespace history_test
