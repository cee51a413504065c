// The site lock: one server of a site active at a time, a takeover when the active one stops or
// its database session ends, sites apart, and a database that cannot be had (a standby for good).
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/cluster/cluster_settings.hpp"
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
}

}  // namespace
