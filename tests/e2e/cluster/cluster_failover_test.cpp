// Two servers of one site on one broker and one PostgreSQL: both consume the gateway's reports,
// only the one holding the site's lock publishes positions and writes history; when it is killed
// the other takes over, and the history holds rows of both and no row twice. A server whose
// lock session the database ends stops and hands over. With the site's tags in two partitions
// and three servers, each tag is published by the one server holding its partition, and a killed
// server's partition goes to the one that held none.
#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "broker_process.hpp"
#include "server_process.hpp"
#include "test_support/postgresql_server.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
constexpr auto kGenerous = std::chrono::milliseconds(60000);

json cluster_of(const e2e::server_process& server) {
    const auto answer = server.get("/api/status");
    return answer.status == 200 ? answer.json()["cluster"] : json();
}

bool is_active(const e2e::server_process& server) {
    const auto cluster = cluster_of(server);
    return cluster.is_object() && cluster["active"] == true;
}

std::uint64_t published(const e2e::server_process& server) {
    return server.get("/api/mqtt").json()["connection"]["published"].get<std::uint64_t>();
}

void place_demo_anchors(const e2e::server_process& server) {
    ASSERT_TRUE(e2e::wait_until(
        [&] { return server.get("/api/rescan").json()["anchors"].size() == 4u; }, kGenerous));
    for (const auto& a : anchorsim_e2e::kDemoPlanAnchors) {
        const auto answer = server.post_json("/api/anchor", anchorsim_e2e::anchor_request_body(a));
        ASSERT_EQ(answer.status, 200) << answer.body;
    }
}

class ClusterFailover : public testing::Test {
  protected:
    void SetUp() override {
        if (const auto why = test_support::PostgresqlServer::unavailable()) {
            GTEST_SKIP() << "no PostgreSQL here: " << *why;
        }
        database.emplace();
        database->create_database("site");
        broker.emplace();
    }

    e2e::server_options member(const std::string& name, int partitions = 1) const {
        auto config = e2e::serial_link_config();
        config["run_without_clients"] = true;
        config["mqtt"] = {{"enabled", true},
                          {"url", broker->url()},
                          {"site", "east"},
                          {"subscribe_reports", true}};
        config["history"] = {{"enabled", true},
                             {"history_interval_ms", 100},
                             {"backend", "postgresql"},
                             {"url", database->url("site")}};
        config["cluster"] = {{"enabled", true}, {"name", name}, {"lock_url", ""}};
        if (partitions > 1) {
            config["cluster"]["partitions"] = partitions;
            config["cluster"]["max_partitions"] = 1;
        }
        e2e::server_options options;
        options.config_json = config.dump();
        options.environment["AOA_PG_PASSWORD"] = test_support::PostgresqlServer::password();
        return options;
    }

    std::int64_t rows_by(const std::string& server) {
        return std::stoll(database->admin(
            "site", "SELECT count(*) FROM history_positions WHERE server = '" + server + "'"));
    }

    // How many tags have history rows of more than one server since the row `after`.
    std::string tags_of_several_servers(const std::string& after = "0") {
        return database->admin("site",
                               "SELECT count(*) FROM (SELECT tag FROM history_positions WHERE "
                               "seq > " +
                                   after +
                                   " GROUP BY tag HAVING count(DISTINCT server) > 1) AS shared");
    }

    std::optional<test_support::PostgresqlServer> database;
    std::optional<mqtt_e2e::broker_process> broker;
};

TEST_F(ClusterFailover, TheStandbyTakesOverWhenTheActiveDiesOrLosesItsSession) {
    e2e::server_process one(member("one"));
    ASSERT_TRUE(e2e::wait_until([&] { return is_active(one); }, kGenerous)) << one.log();
    e2e::server_process two(member("two"));
    ASSERT_TRUE(e2e::wait_until([&] { return cluster_of(two)["enabled"] == true; }, kGenerous));
    EXPECT_FALSE(is_active(two));

    anchorsim_e2e::AnchorsimProcess gateway(one.folder() / "anchorsim",
                                            {"UDP", "--mqtt", broker->url(), "--site", "east"});
    ASSERT_NO_FATAL_FAILURE(place_demo_anchors(one));
    ASSERT_NO_FATAL_FAILURE(place_demo_anchors(two));

    // The active one publishes and records; the standby solves the same reports and does not.
    ASSERT_TRUE(e2e::wait_until([&] { return rows_by("one") >= 5; }, kGenerous)) << one.log();
    const auto standby_published = published(two);
    const auto active_published = published(one);
    ASSERT_TRUE(
        e2e::wait_until([&] { return published(one) >= active_published + 200; }, kGenerous));
    // The standby's own status and anchor records go out; 200 position messages would not fit.
    EXPECT_LT(published(two), standby_published + 40);
    EXPECT_EQ(rows_by("two"), 0);
    EXPECT_GT(two.get("/api/status").json()["server"]["reports_total"].get<std::uint64_t>(), 0u);
    EXPECT_NE(one.get("/metrics").body.find("aoa_cluster_active{server=\"one\"} 1"),
              std::string::npos);
    EXPECT_NE(two.get("/metrics").body.find("aoa_cluster_active{server=\"two\"} 0"),
              std::string::npos);

    one.send_signal(SIGKILL);
    ASSERT_TRUE(one.wait_for_exit());
    ASSERT_TRUE(e2e::wait_until([&] { return is_active(two); }, kGenerous)) << two.log();
    ASSERT_TRUE(e2e::wait_until([&] { return rows_by("two") >= 5; }, kGenerous)) << two.log();
    const auto positions = mqtt_e2e::subscribe(broker->port(), "aoa/east/positions/+", 1, 30s);
    EXPECT_EQ(positions.size(), 1u);
    EXPECT_EQ(database->admin("site",
                              "SELECT count(*) FROM (SELECT tag, time FROM history_positions "
                              "GROUP BY tag, time HAVING count(*) > 1) AS twice"),
              "0");

    // The first one comes back as a standby; ending the active one's lock session hands over.
    one.start_again();
    ASSERT_TRUE(e2e::wait_until([&] { return cluster_of(one)["enabled"] == true; }, kGenerous));
    EXPECT_FALSE(is_active(one));
    EXPECT_EQ(database->admin("postgres",
                              "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                              "WHERE application_name = 'aoa-server cluster two'"),
              "1");
    ASSERT_TRUE(e2e::wait_until([&] { return cluster_of(two)["sessions_lost"] == 1; }, kGenerous));
    ASSERT_TRUE(e2e::wait_until([&] { return is_active(one) != is_active(two); }, kGenerous));
}

TEST_F(ClusterFailover, EachPartitionsTagsArePublishedByOneServerAndAKilledOnesAreTakenOver) {
    std::vector<std::unique_ptr<e2e::server_process>> servers;
    for (const char* name : {"p1", "p2", "p3"}) {
        servers.push_back(std::make_unique<e2e::server_process>(member(name, 2)));
    }
    const auto held_by = [&](std::size_t i) { return cluster_of(*servers[i])["held_partitions"]; };
    const auto holders = [&] {
        std::size_t count = 0;
        for (std::size_t i = 0; i < servers.size(); ++i) {
            count += held_by(i).is_array() && !held_by(i).empty() ? 1 : 0;
        }
        return count;
    };
    ASSERT_TRUE(e2e::wait_until([&] { return holders() == 2; }, kGenerous));
    std::size_t idle = 0;
    while (!held_by(idle).empty()) ++idle;
    EXPECT_FALSE(is_active(*servers[idle]));

    anchorsim_e2e::AnchorsimProcess gateway(
        servers[0]->folder() / "anchorsim",
        {"UDP", "--mqtt", broker->url(), "--site", "east", "--tags", "6"});
    for (const auto& server : servers) ASSERT_NO_FATAL_FAILURE(place_demo_anchors(*server));

    // Both holders publish; no tag has rows of two servers, and the idle one writes none.
    const std::size_t victim = (idle + 1) % 3;
    const std::size_t keeper = (idle + 2) % 3;
    const auto name = [](std::size_t i) { return "p" + std::to_string(i + 1); };
    ASSERT_TRUE(e2e::wait_until(
        [&] { return rows_by(name(victim)) >= 10 && rows_by(name(keeper)) >= 10; }, kGenerous))
        << servers[victim]->log() << servers[keeper]->log();
    EXPECT_EQ(tags_of_several_servers(), "0");
    EXPECT_EQ(rows_by(name(idle)), 0);
    EXPECT_GT(cluster_of(*servers[victim])["reports_dropped"].get<std::uint64_t>(), 0u);
    const int handed = held_by(victim).at(0).get<int>();
    EXPECT_NE(servers[victim]
                  ->get("/metrics")
                  .body.find("aoa_cluster_partition_held{partition=\"" + std::to_string(handed) +
                             "\",server=\"" + name(victim) + "\"} 1"),
              std::string::npos);

    // The victim's tags: after its death they come from the idle one, which took its partition.
    const auto victim_tags = database->admin(
        "site",
        "SELECT count(DISTINCT tag) FROM history_positions WHERE server = '" + name(victim) + "'");
    servers[victim]->send_signal(SIGKILL);
    ASSERT_TRUE(servers[victim]->wait_for_exit());
    const auto last_seq =
        database->admin("site", "SELECT coalesce(max(seq), 0) FROM history_positions");
    ASSERT_TRUE(e2e::wait_until([&] { return held_by(idle) == json::array({handed}); }, kGenerous))
        << servers[idle]->log();
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            return database->admin("site",
                                   "SELECT count(DISTINCT tag) FROM history_positions WHERE "
                                   "server = '" +
                                       name(idle) + "' AND seq > " + last_seq) == victim_tags;
        },
        kGenerous))
        << servers[idle]->log();
    EXPECT_EQ(tags_of_several_servers(last_seq), "0");
    EXPECT_EQ(held_by(keeper).size(), 1u);
    EXPECT_EQ(database->admin("site",
                              "SELECT count(*) FROM (SELECT tag, time FROM history_positions "
                              "GROUP BY tag, time HAVING count(*) > 1) AS twice"),
              "0");
}

}  // namespace
