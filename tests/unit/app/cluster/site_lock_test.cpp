// The site lock: one server of a site active at a time, a takeover when the active one stops or
// its database session ends, sites apart, and a database that cannot be had (a standby for good).
// The partition locks: each partition held by one server at a time, at most "max_partitions" per
// server, and a dead server's partitions taken over by the others.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/cluster/cluster_settings.hpp"
#include "app/cluster/partition_locks.hpp"
#include "app/cluster/site_lock.hpp"
#include "app/postgresql/pg_connection.hpp"
#include "test_support/postgresql_server.hpp"

namespace {

using namespace std::chrono_literals;

// Short periods keep the test quick; nothing below depends on them but the waiting.
constexpr app::site_lock::timing kQuick{50ms, 20ms, 2000ms};

class SiteLock : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!test_support::PostgresqlServer::unavailable()) {
            server = new test_support::PostgresqlServer();
            server->create_database("locks");
        }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server) {
            GTEST_SKIP() << "no PostgreSQL here: "
                         << *test_support::PostgresqlServer::unavailable();
        }
    }
    std::unique_ptr<app::site_lock> lock_for(const std::string& site, app::cluster_role& role) {
        return std::make_unique<app::site_lock>(
            server->url("locks"), test_support::PostgresqlServer::password(), site, role, kQuick);
    }
    // Waits (generously) for `done`; checks `always` on the way.
    static bool wait_for(
        const std::function<bool()>& done, const std::function<void()>& always = [] {}) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < until) {
            always();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::unique_ptr<app::partition_locks> partitions_for(const std::string& site, int partitions,
                                                         int max_partitions,
                                                         app::cluster_role& role) {
        return std::make_unique<app::partition_locks>(
            server->url("locks"), test_support::PostgresqlServer::password(), site, partitions,
            max_partitions, role, kQuick);
    }
    static test_support::PostgresqlServer* server;
};

test_support::PostgresqlServer* SiteLock::server = nullptr;

TEST_F(SiteLock, OneServerOfASiteIsActiveAndAnotherTakesOverWhenItStops) {
    app::cluster_role a, b, elsewhere;
    a.join("a");
    b.join("b");
    elsewhere.join("elsewhere");
    EXPECT_FALSE(a.active());  // a member starts as a standby
    auto lock_a = lock_for("north", a);
    auto lock_b = lock_for("north", b);
    auto lock_elsewhere = lock_for("south", elsewhere);
    const auto never_both = [&] { ASSERT_FALSE(a.active() && b.active()); };
    ASSERT_TRUE(wait_for([&] { return a.active() || b.active(); }, never_both));
    // Another site's server holds its own lock alongside.
    ASSERT_TRUE(wait_for([&] { return elsewhere.active(); }, never_both));

    auto& active_lock = a.active() ? lock_a : lock_b;
    auto& active_role = a.active() ? a : b;
    auto& standby_role = a.active() ? b : a;
    active_lock.reset();
    EXPECT_FALSE(active_role.active());  // publishing stops before the lock goes
    ASSERT_TRUE(wait_for([&] { return standby_role.active(); }));
    EXPECT_EQ(standby_role.state().takeovers, 1u);
    EXPECT_EQ(active_role.state().sessions_lost, 0u);
}

TEST_F(SiteLock, ASessionTheDatabaseEndsStopsPublishingAndTheOtherTakesOver) {
    app::cluster_role first, second;
    first.join("first");
    auto lock_first = lock_for("east", first);
    ASSERT_TRUE(wait_for([&] { return first.active(); }));
    second.join("second");
    auto lock_second = lock_for("east", second);

    EXPECT_EQ(server->admin("postgres",
                            "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                            "application_name = 'aoa-server cluster first'"),
              "1");
    ASSERT_TRUE(wait_for([&] { return !first.active(); }));
    EXPECT_EQ(first.state().sessions_lost, 1u);
    ASSERT_TRUE(wait_for([&] { return second.active(); },
                         [&] { ASSERT_FALSE(first.active() && second.active()); }));

    // The first one connects anew and stays a standby while the second holds the lock, then
    // takes it back when the second stops.
    lock_second.reset();
    ASSERT_TRUE(wait_for([&] { return first.active(); }));
    EXPECT_EQ(first.state().takeovers, 2u);
}

TEST_F(SiteLock, WithoutAUsableDatabaseAServerStaysAStandby) {
    struct unusable_case {
        std::string url;
        std::optional<std::string> password;
        bool refused_at_once;
    };
    const unusable_case cases[] = {
        {server->url("locks"), "wrong-password", false},
        {"postgresql://aoa@127.0.0.1:1/locks", test_support::PostgresqlServer::password(), false},
        {"postgresql://aoa:pw@127.0.0.1/locks", std::nullopt, true},
    };
    for (const auto& c : cases) {
        app::cluster_role role;
        role.join("lonely");
        if (c.refused_at_once) {
            EXPECT_THROW(app::site_lock(c.url, c.password, "west", role, kQuick), app::pg_error);
            continue;
        }
        app::site_lock lock(c.url, c.password, "west", role, kQuick);
        ASSERT_TRUE(wait_for([&] { return !role.state().last_error.empty(); },
                             [&] { ASSERT_FALSE(role.active()); }))
            << c.url;
        EXPECT_EQ(role.state().last_error.find("wrong-password"), std::string::npos);
        EXPECT_FALSE(role.active());
    }
}

// Every partition is held by at most one of `roles`.
void expect_partitions_apart(const std::vector<app::cluster_role*>& roles, int partitions) {
    for (int p = 0; p < partitions; ++p) {
        int holders = 0;
        for (const auto* role : roles) {
            const auto held = role->state().held;
            holders += static_cast<int>(std::count(held.begin(), held.end(), p));
        }
        ASSERT_LE(holders, 1) << "partition " << p;
    }
}

TEST_F(SiteLock, PartitionsAreHeldOnceEachAndADeadServersAreTakenOver) {
    app::cluster_role a, b, c;
    for (const auto& [role, name] : {std::pair{&a, "a"}, std::pair{&b, "b"}, std::pair{&c, "c"}}) {
        role->join(name, 2, 1);
    }
    const std::vector<app::cluster_role*> all{&a, &b, &c};
    std::vector<std::unique_ptr<app::partition_locks>> locks;
    for (auto* role : all) locks.push_back(partitions_for("north", 2, 1, *role));
    const auto apart = [&] { expect_partitions_apart(all, 2); };
    const auto holding = [&] {
        int count = 0;
        for (const auto* role : all) count += role->active() ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(wait_for([&] { return holding() == 2; }, apart));
    for (const auto* role : all) ASSERT_LE(role->state().held.size(), 1u);  // max_partitions

    // The one without a partition takes over the partition of the first that stops.
    const std::size_t idle = !a.active() ? 0 : !b.active() ? 1 : 2;
    const std::size_t gone = (idle + 1) % 3;
    const int handed = all[gone]->state().held.at(0);
    locks[gone].reset();
    EXPECT_FALSE(all[gone]->active());
    ASSERT_TRUE(
        wait_for([&] { return all[idle]->state().held == std::vector<int>{handed}; }, apart));

    // A session the database ends drops every partition of its server at once.
    app::cluster_role greedy, second;
    greedy.join("greedy", 4);
    auto greedy_locks = partitions_for("south", 4, 0, greedy);
    ASSERT_TRUE(wait_for([&] { return greedy.state().held.size() == 4u; }));
    second.join("second", 4);
    auto second_locks = partitions_for("south", 4, 0, second);
    EXPECT_EQ(server->admin("postgres",
                            "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                            "application_name = 'aoa-server cluster greedy'"),
              "1");
    ASSERT_TRUE(wait_for([&] { return !greedy.active(); }));
    EXPECT_TRUE(greedy.state().held.empty());
    EXPECT_EQ(greedy.state().sessions_lost, 1u);
    ASSERT_TRUE(
        wait_for([&] { return greedy.state().held.size() + second.state().held.size() == 4u; },
                 [&] {
                     expect_partitions_apart({&greedy, &second}, 4);
                 }));
}

TEST(ClusterRole, PublishesTheTagsOfThePartitionsItHolds) {
    // The partition of a tag is fixed (every server must agree) and spreads tags evenly.
    EXPECT_EQ(app::tag_partition("anything", 1), 0);
    std::vector<int> counts(4, 0);
    for (int i = 0; i < 4000; ++i) ++counts[app::tag_partition("CAFE" + std::to_string(i), 4)];
    for (const int count : counts) EXPECT_GT(count, 800);

    std::string in_zero, in_one;
    for (int i = 0; in_zero.empty() || in_one.empty(); ++i) {
        const std::string tag = "T" + std::to_string(i);
        (app::tag_partition(tag, 2) == 0 ? in_zero : in_one) = tag;
    }
    app::cluster_role alone;  // no cluster: everything
    EXPECT_TRUE(alone.may_publish(in_zero));
    app::cluster_role single;  // one lock for the site
    single.join("s");
    EXPECT_FALSE(single.may_publish(in_zero));
    single.become_active(1);
    EXPECT_TRUE(single.may_publish(in_zero) && single.may_publish(in_one));

    app::cluster_role split;
    split.join("p", 2);
    EXPECT_FALSE(split.active() || split.admits(in_zero) || split.admits(in_one));
    split.take_partition(1, 5);
    EXPECT_TRUE(split.active());
    EXPECT_FALSE(split.may_publish(in_zero));
    EXPECT_TRUE(split.may_publish(in_one) && split.admits(in_one));
    split.take_partition(0, 6);
    EXPECT_EQ(split.state().held, (std::vector<int>{0, 1}));
    split.lose_partitions(7, true);
    EXPECT_FALSE(split.active() || split.may_publish(in_one));
    EXPECT_EQ(split.state().sessions_lost, 1u);
}

TEST(ClusterSettings, NameAndLockUrlFallBackToTheHostAndTheHistory) {
    const nlohmann::ordered_json config = {
        {"history", {{"backend", "postgresql"}, {"url", "postgresql://db/h"}}},
        {"cluster", {{"enabled", true}, {"name", ""}, {"lock_url", ""}}}};
    const auto settings = app::cluster_settings_from(config);
    EXPECT_TRUE(settings.enabled);
    EXPECT_FALSE(settings.name.empty());
    EXPECT_EQ(settings.lock_url, "postgresql://db/h");
    const auto own = app::cluster_settings_from(
        {{"cluster", {{"enabled", "yes"}, {"name", "s2"}, {"lock_url", "postgresql://l/x"}}}});
    EXPECT_FALSE(own.enabled);  // not a boolean: off
    EXPECT_EQ(own.name, "s2");
    EXPECT_EQ(own.lock_url, "postgresql://l/x");
    EXPECT_EQ(own.partitions, 1);
    EXPECT_EQ(own.max_partitions, 0);

    const struct {
        nlohmann::ordered_json given;
        int partitions, max_partitions;
    } numbers[] = {
        {{{"partitions", 4}, {"max_partitions", 2}}, 4, 2},
        {{{"partitions", 0}, {"max_partitions", -1}}, 1, 0},
        {{{"partitions", 65}, {"max_partitions", 2.5}}, 1, 0},
        {{{"partitions", "4"}}, 1, 0},
        {{{"partitions", app::kMaxPartitions}}, app::kMaxPartitions, 0},
    };
    for (const auto& c : numbers) {
        const auto settings = app::cluster_settings_from({{"cluster", c.given}});
        EXPECT_EQ(settings.partitions, c.partitions) << c.given.dump();
        EXPECT_EQ(settings.max_partitions, c.max_partitions) << c.given.dump();
    }
}

}  // namespace
