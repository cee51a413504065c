#include "app/history/history_backend.hpp"

#include <unistd.h>

#include <cstdlib>

#include "app/history/history_settings.hpp"
#include "app/history/postgresql_history_store.hpp"

namespace app {

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "server";
    return name;
}

opened_history open_history_store(const nlohmann::ordered_json& config, const std::string& site,
                                  const std::string& server_name) {
    const auto backend = history_backend_from(config);
    if (backend.backend != "postgresql") {
        return {open_sqlite_history(HISTORY_FILE), std::string("'") + HISTORY_FILE + "'"};
    }
    postgresql_history_options options;
    options.url = backend.url;
    if (const char* password = std::getenv(PG_PASSWORD_VARIABLE); password && *password) {
        options.password = password;
    }
    options.site = site;
    options.server = server_name;
    return {open_postgresql_history(options), "PostgreSQL " + backend.url + " (site " +
                                                  options.site + ", server " + server_name + ")"};
}

}  // namespace app
