// Takeover time of a site's two servers: a durable PostgreSQL and a Mosquitto of the program's
// own, anchorsim as the gateway, two servers with the history in PostgreSQL and the cluster on.
// Five times: SIGKILL the active server, measure until the standby says it is active
// ("/api/status") and until its first history row is committed, then start the killed one again
// as the new standby. At the end, the longest gap between two history rows of the tag and the
// rows written twice over the whole run.
// With "--partitions": three servers and the site's tags (six) in two partitions, at most one per
// server; each round kills a server holding a partition and measures until the spare holds it
// and until the spare's first history row.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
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
                           const std::string& database, bool partitioned = false) {
    auto config = e2e::serial_link_config();
    config["run_without_clients"] = true;
    config["mqtt"] = {
        {"enabled", true}, {"url", broker}, {"site", "east"}, {"subscribe_reports", true}};
    config["history"] = {{"enabled", true},
                         {"history_interval_ms", 100},
                         {"backend", "postgresql"},
                         {"url", database}};
    config["cluster"] = {{"enabled", true}, {"name", name}, {"lock_url", ""}};
    if (partitioned) {
        config["cluster"]["partitions"] = 2;
        config["cluster"]["max_partitions"] = 1;
    }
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

json held_by(const e2e::server_process& server) {
    const auto answer = server.get("/api/status");
    return answer.status == 200 ? answer.json()["cluster"]["held_partitions"] : json();
}

bool holds_any(const e2e::server_process& server) {
    const auto held = held_by(server);
    return held.is_array() && !held.empty();
}

}  // namespace

int main(int argc, char** argv) {
    const bool partitioned = argc > 1 && std::string(argv[1]) == "--partitions";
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
    std::vector<std::string> names;
    std::vector<double> to_active, to_first_row;
    if (partitioned) {
        names = {"p1", "p2", "p3"};
        for (const auto& name : names) {
            servers.push_back(std::make_unique<e2e::server_process>(
                member(name, broker.url(), database.url("site"), true)));
        }
        const auto holders = [&] {
            int count = 0;
            for (const auto& server : servers) count += holds_any(*server) ? 1 : 0;
            return count;
        };
        if (!e2e::wait_until([&] { return holders() == 2; }, kGenerous)) {
            return failed("the partitions' first holders");
        }
    } else {
        names = {"one", "two"};
        servers.push_back(std::make_unique<e2e::server_process>(
            member("one", broker.url(), database.url("site"))));
        if (!e2e::wait_until([&] { return is_active(*servers[0]); }, kGenerous)) {
            return failed("the first server's start");
        }
        servers.push_back(std::make_unique<e2e::server_process>(
            member("two", broker.url(), database.url("site"))));
    }
    std::vector<std::string> gateway_arguments{"UDP", "--mqtt", broker.url(), "--site", "east"};
    if (partitioned) gateway_arguments.insert(gateway_arguments.end(), {"--tags", "6"});
    anchorsim_e2e::AnchorsimProcess gateway(servers[0]->folder() / "anchorsim", gateway_arguments);
    for (const auto& server : servers) {
        if (!place_anchors(*server)) return failed("the rescan");
    }
    const auto total_rows = [&] {
        return std::stoll(database.admin("site", "SELECT count(*) FROM history_positions"));
    };
    if (!e2e::wait_until([&] { return total_rows() >= 20; }, kGenerous)) {
        return failed("the first rows");
    }

    for (int round = 0; round < kRounds; ++round) {
        // The server killed, and the one that takes over: the standby, or the spare that holds
        // no partition.
        std::size_t victim = 0, heir = 0;
        json handed;
        if (partitioned) {
            while (heir < servers.size() && holds_any(*servers[heir])) ++heir;
            if (heir == servers.size()) return failed("a spare server");
            victim = (heir + 1 + static_cast<std::size_t>(round % 2)) % servers.size();
            handed = held_by(*servers[victim]);
        } else {
            victim = is_active(*servers[0]) ? 0 : 1;
            heir = 1 - victim;
        }
        const auto rows_before = rows_by(names[heir]);
        const auto killed = steady::now();
        servers[victim]->send_signal(SIGKILL);
        const auto taken_over = [&] {
            return partitioned ? held_by(*servers[heir]) == handed : is_active(*servers[heir]);
        };
        if (!e2e::wait_until(taken_over, kGenerous)) return failed("the takeover");
        to_active.push_back(ms_since(killed));
        if (!e2e::wait_until([&] { return rows_by(names[heir]) > rows_before; }, kGenerous)) {
            return failed("the new active server's first row");
        }
        to_first_row.push_back(ms_since(killed));
        std::printf("round %d: %s killed, %s active after %.0f ms, first row after %.0f ms\n",
                    round + 1, names[victim].c_str(), names[heir].c_str(), to_active.back(),
                    to_first_row.back());
        servers[victim]->wait_for_exit();
        servers[victim]->start_again();
        if (!e2e::wait_until([&] { return is_member(*servers[victim]); }, kGenerous)) {
            return failed("the restart");
        }
        if (!place_anchors(*servers[victim])) return failed("the rescan after the restart");
        // Let the restarted one solve as a standby for a while before the next kill.
        const auto settled = rows_by(names[heir]) + 50;
        if (!e2e::wait_until([&] { return rows_by(names[heir]) >= settled; }, kGenerous)) {
            std::fprintf(stderr, "%s\n", servers[heir]->log().c_str());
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
