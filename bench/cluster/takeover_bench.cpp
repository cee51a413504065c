// Takeover time of a site's two servers: a durable PostgreSQL and a Mosquitto of the program's
// own, anchorsim as the gateway, two servers with the history in PostgreSQL and the cluster on.
// Five times: SIGKILL the active server, measure until the standby says it is active
// ("/api/status") and until its first history row is committed, then start the killed one again
// as the new standby. At the end, the longest gap between two history rows of the tag and the
// rows written twice over the whole run.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "broker_process.hpp"
#include "server_process.hpp"
#include "test_support/postgresql_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using steady = std::chrono::steady_clock;
constexpr auto kGenerous = std::chrono::milliseconds(60000);
constexpr int kRounds = 5;

bool is_active(const e2e::server_process& server) {
    const auto answer = server.get("/api/status");
    return answer.status == 200 && answer.json()["cluster"]["active"] == true;
}

bool is_member(const e2e::server_process& server) {
    const auto answer = server.get("/api/status");
    return answer.status == 200 && answer.json()["cluster"]["enabled"] == true;
}

e2e::server_options member(const std::string& name, const std::string& broker,
                           const std::string& database) {
    auto config = e2e::serial_link_config();
    config["run_without_clients"] = true;
    config["mqtt"] = {
        {"enabled", true}, {"url", broker}, {"site", "east"}, {"subscribe_reports", true}};
    config["history"] = {{"enabled", true},
                         {"history_interval_ms", 100},
                         {"backend", "postgresql"},
                         {"url", database}};
    config["cluster"] = {{"enabled", true}, {"name", name}, {"lock_url", ""}};
    e2e::server_options options;
    options.config_json = config.dump();
    options.environment["AOA_PG_PASSWORD"] = test_support::PostgresqlServer::password();
    return options;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Scans the broker's anchors and places them. A server that takes its anchors from the broker
// does not load their placements again when it starts, so a restarted one is placed anew too.
bool place_anchors(const e2e::server_process& server) {
    if (!e2e::wait_until([&] { return server.get("/api/rescan").json()["anchors"].size() == 4u; },
                         kGenerous)) {
        return false;
    }
    for (const auto& a : anchorsim_e2e::kDemoPlanAnchors) {
        server.post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
    }
    return true;
}

int failed(const char* step) {
    std::fprintf(stderr, "takeover_bench: %s did not happen in time\n", step);
    return 1;
}

double ms_since(steady::time_point start) {
    return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

}  // namespace

int main() {
    if (const auto why = test_support::PostgresqlServer::unavailable()) {
        std::fprintf(stderr, "takeover_bench: %s\n", why->c_str());
        return 1;
    }
    test_support::PostgresqlServer database(true);
    database.create_database("site");
    mqtt_e2e::broker_process broker;
    const auto rows_by = [&](const std::string& name) {
        return std::stoll(database.admin(
            "site", "SELECT count(*) FROM history_positions WHERE server = '" + name + "'"));
    };

    std::vector<std::unique_ptr<e2e::server_process>> servers;
    servers.push_back(
        std::make_unique<e2e::server_process>(member("one", broker.url(), database.url("site"))));
    if (!e2e::wait_until([&] { return is_active(*servers[0]); }, kGenerous)) {
        return failed("the first server's start");
    }
    servers.push_back(
        std::make_unique<e2e::server_process>(member("two", broker.url(), database.url("site"))));
    anchorsim_e2e::AnchorsimProcess gateway(servers[0]->folder() / "anchorsim",
                                            {"UDP", "--mqtt", broker.url(), "--site", "east"});
    for (const auto& server : servers) {
        if (!place_anchors(*server)) return failed("the rescan");
    }
    if (!e2e::wait_until([&] { return rows_by("one") >= 20; }, kGenerous)) {
        return failed("the first rows");
    }

    std::vector<double> to_active, to_first_row;
    const char* names[] = {"one", "two"};
    for (int round = 0; round < kRounds; ++round) {
        const int active = is_active(*servers[0]) ? 0 : 1;
        const int standby = 1 - active;
        const auto rows_before = rows_by(names[standby]);
        const auto killed = steady::now();
        servers[active]->send_signal(SIGKILL);
        if (!e2e::wait_until([&] { return is_active(*servers[standby]); }, kGenerous)) {
            return failed("the takeover");
        }
        to_active.push_back(ms_since(killed));
        if (!e2e::wait_until([&] { return rows_by(names[standby]) > rows_before; }, kGenerous)) {
            return failed("the new active server's first row");
        }
        to_first_row.push_back(ms_since(killed));
        std::printf("round %d: %s killed, %s active after %.0f ms, first row after %.0f ms\n",
                    round + 1, names[active], names[standby], to_active.back(),
                    to_first_row.back());
        servers[active]->wait_for_exit();
        servers[active]->start_again();
        if (!e2e::wait_until([&] { return is_member(*servers[active]); }, kGenerous)) {
            return failed("the restart");
        }
        if (!place_anchors(*servers[active])) return failed("the rescan after the restart");
        // Let the restarted one solve as a standby for a while before the next kill.
        const auto settled = rows_by(names[standby]) + 50;
        if (!e2e::wait_until([&] { return rows_by(names[standby]) >= settled; }, kGenerous)) {
            std::fprintf(stderr, "%s\n", servers[standby]->log().c_str());
            return failed("the rows after the restart");
        }
    }
    const auto gap = database.admin(
        "site",
        "SELECT max(gap) FROM (SELECT time - lag(time) OVER (PARTITION BY tag ORDER BY time) AS "
        "gap FROM history_positions) AS gaps");
    const auto twice = database.admin("site",
                                      "SELECT count(*) FROM (SELECT tag, time FROM "
                                      "history_positions GROUP BY tag, time HAVING count(*) > 1) "
                                      "AS twice");
    std::printf("median of %d: active after %.0f ms, first history row after %.0f ms\n", kRounds,
                median(to_active), median(to_first_row));
    std::printf("longest gap between two history rows of a tag: %s ms; rows written twice: %s\n",
                gap.c_str(), twice.c_str());
    return 0;
}
