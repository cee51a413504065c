#pragma once
// Opens the history store that the settings name: the SQLite file in the working folder or the
// PostgreSQL database shared by the servers of a site.

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/history/history_store.hpp"

namespace app {

// The environment variable that holds the PostgreSQL password (never a setting, never logged).
inline constexpr const char* PG_PASSWORD_VARIABLE = "AOA_PG_PASSWORD";

struct opened_history {
    std::unique_ptr<history_store> store;
    std::string where;  // for the log: the file, or the database's URL (which holds no password)
};

// The store of `config`'s "history" settings, its rows under `site` (the site's name, as on the
// broker) and this server's name. Throws history_error when it cannot be opened.
opened_history open_history_store(const nlohmann::ordered_json& config, const std::string& site,
                                  const std::string& server_name);

// This computer's host name, the default name of a server.
std::string host_name();

}  // namespace app
