// The PostgreSQL history store beyond what it shares with the SQLite one: URLs and passwords,
// the schema's version, sites and server names in one database, text that COPY must quote, and
// sessions that the database ends.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <stdlib.h>

#include "app/history/history_backend.hpp"
#include "app/history/history_settings.hpp"
#include "app/history/postgresql_history_store.hpp"
#include "history_backends.hpp"

namespace {

using app::history_batch;
using app::history_range;
using app::history_row;

class PostgresqlHistory : public testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        server = history_test::shared_postgresql(&why);
        if (!server) GTEST_SKIP() << "no PostgreSQL here: " << why;
    }
    // The database's name in an options' URL.
    static std::string database_of(const app::postgresql_history_options& options) {
        return options.url.substr(options.url.rfind('/') + 1);
    }
    test_support::PostgresqlServer* server = nullptr;
};

std::vector<history_row> rows_of(const app::history_store& store, const std::string& tag) {
    history_range range;
    range.tag = tag;
    std::vector<history_row> rows;
    store.positions(range, [&](const history_row& row) { rows.push_back(row); });
    return rows;
}

history_batch one_position(const std::string& tag, std::int64_t time) {
    history_batch batch;
    batch.positions.push_back({tag, time, 1.5, -2.25, 0.125, 3, 0});
    return batch;
}

TEST_F(PostgresqlHistory, UrlsThatAreRefusedSaySoWithoutThePassword) {
    struct url_case {
        std::string url;
        std::string says;
    };
    const url_case cases[] = {
        {"postgresql://aoa:s3cret-word@127.0.0.1:5432/aoa", "must not hold a password"},
        {"postgres://aoa:s3cret-word@[::1]/aoa", "must not hold a password"},
        {"postgresql://127.0.0.1/aoa?password=s3cret-word", "must not hold a password"},
        {"mysql://127.0.0.1/aoa", "must start with postgresql://"},
        {"host=127.0.0.1 password=s3cret-word", "must start with postgresql://"},
        {"postgresql://127.0.0.1/aoa?no_such_option=1", "not valid"},
    };
    for (const auto& c : cases) {
        try {
            app::open_postgresql_history({c.url, std::nullopt, "site", "s1"});
            ADD_FAILURE() << c.url << " was accepted";
        } catch (const app::history_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.says), std::string::npos) << c.url << ": " << message;
            EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        }
    }
}

TEST_F(PostgresqlHistory, ThePasswordComesFromTheCallerAndAWrongOneFailsEachCall) {
    auto options = history_test::new_postgresql_database();
    struct password_case {
        std::optional<std::string> password;
        bool works;
    };
    const password_case cases[] = {
        {std::nullopt, false}, {"wrong-password", false}, {options.password, true}};
    for (const auto& c : cases) {
        auto given = options;
        given.password = c.password;
        // An unusable login is no reason to refuse the store: the database may come later.
        auto store = app::open_postgresql_history(given);
        if (c.works) {
            EXPECT_NO_THROW(store->append(one_position("T", 1)));
            EXPECT_EQ(rows_of(*store, "T").size(), 1u);
        } else {
            for (int call = 0; call < 2; ++call) {
                try {
                    store->append(one_position("T", 1));
                    ADD_FAILURE() << "a write without the right password worked";
                } catch (const app::history_error& error) {
                    EXPECT_EQ(std::string(error.what()).find("wrong-password"), std::string::npos);
                }
            }
            EXPECT_THROW(store->tags(std::nullopt, SIZE_MAX), app::history_error);
        }
    }
}

TEST_F(PostgresqlHistory, TheSchemaIsVersionedAndANewerOneIsRefused) {
    const auto options = history_test::new_postgresql_database();
    const auto database = database_of(options);
    {
        auto store = app::open_postgresql_history(options);
        store->append(one_position("T", 42));
    }
    EXPECT_EQ(server->admin(database, "SELECT string_agg(version::text, ',') FROM history_schema"),
              std::to_string(app::kPostgresqlHistorySchema));
    // A second start migrates nothing and finds the rows.
    {
        auto store = app::open_postgresql_history(options);
        const auto rows = rows_of(*store, "T");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].z, 0.125);
        EXPECT_EQ(rows[0].anchors, 3);
    }
    EXPECT_EQ(server->admin(database, "SELECT count(*) FROM history_schema"), "1");

    server->admin(database, "UPDATE history_schema SET version = 99");
    try {
        app::open_postgresql_history(options);
        ADD_FAILURE() << "a newer schema was accepted";
    } catch (const app::history_error& error) {
        EXPECT_NE(std::string(error.what()).find("schema version 99"), std::string::npos)
            << error.what();
    }
}

TEST_F(PostgresqlHistory, SitesShareADatabaseAndRowsNameTheirServer) {
    auto first = history_test::new_postgresql_database();
    const auto database = database_of(first);
    auto second = first;
    second.site = "other site";
    second.server = "s2";
    auto a = app::open_postgresql_history(first);
    auto b = app::open_postgresql_history(second);

    // Text that COPY's format must quote, in a tag and a zone name.
    const std::string odd_tag = "T\t1\\n\n2\r";
    history_batch batch = one_position(odd_tag, 1000);
    batch.events.push_back({"enter", 7, "dock\tgate\\", odd_tag, 1000, 1, 2, 0});
    a->append(batch);
    b->append(one_position("U", 2000));
    b->append(one_position(odd_tag, 3000));

    const auto rows = rows_of(*a, odd_tag);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].time, 1000);
    EXPECT_EQ(rows[0].y, -2.25);
    const auto events = a->events({});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].zone_name, "dock\tgate\\");
    EXPECT_EQ(events[0].tag, odd_tag);
    EXPECT_TRUE(b->events({}).empty());

    const auto a_tags = a->tags(std::nullopt, SIZE_MAX);
    ASSERT_EQ(a_tags.size(), 1u);
    EXPECT_EQ(a_tags[0].tag, odd_tag);
    EXPECT_EQ(a_tags[0].last, 1000);  // the other site's later row is not this site's
    EXPECT_EQ(b->tags(std::nullopt, SIZE_MAX).size(), 2u);

    EXPECT_EQ(server->admin(database,
                            "SELECT string_agg(site || '/' || server, ',' ORDER BY time) FROM "
                            "history_positions"),
              "site/s1,other site/s2,other site/s2");
    EXPECT_EQ(server->admin(database, "SELECT server FROM history_events"), "s1");

    // Pruning one site leaves the other's rows.
    while (a->prune_before(10000, 100) > 0) {
    }
    EXPECT_TRUE(a->tags(std::nullopt, SIZE_MAX).empty());
    EXPECT_EQ(rows_of(*b, odd_tag).size(), 1u);
}

TEST_F(PostgresqlHistory, ASessionTheDatabaseEndsIsOpenedAnew) {
    const auto options = history_test::new_postgresql_database();
    const auto database = database_of(options);
    auto store = app::open_postgresql_history(options);
    store->append(one_position("T", 1));
    ASSERT_EQ(rows_of(*store, "T").size(), 1u);  // the reader's session is open too

    const auto ended = server->admin(
        "postgres",
        "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '" +
            database + "' AND application_name LIKE 'aoa-server history%'");
    EXPECT_EQ(ended, "2");

    // Neither the next write nor the next read is lost to the ended sessions.
    EXPECT_NO_THROW(store->append(one_position("T", 2)));
    std::vector<history_row> rows;
    EXPECT_NO_THROW(rows = rows_of(*store, "T"));
    EXPECT_EQ(rows.size(), 2u);
}

TEST(HistoryBackendSettings, OnlyTheKnownBackendsAndATextUrlAreTaken) {
    struct settings_case {
        nlohmann::ordered_json history;
        std::string backend;
        std::string url;
    };
    const std::string fallback = app::history_backend_settings{}.url;
    const settings_case cases[] = {
        {{{"enabled", true}}, "sqlite", fallback},  // a file from before keeps its file
        {{{"backend", "postgresql"}, {"url", "postgresql://db:5432/h"}},
         "postgresql",
         "postgresql://db:5432/h"},
        {{{"backend", "postgres"}}, "sqlite", fallback},
        {{{"backend", 1}, {"url", 5}}, "sqlite", fallback},
    };
    for (const auto& c : cases) {
        const auto settings = app::history_backend_from({{"history", c.history}});
        EXPECT_EQ(settings.backend, c.backend) << c.history.dump();
        EXPECT_EQ(settings.url, c.url) << c.history.dump();
    }
}

TEST_F(PostgresqlHistory, TheServerTakesThePasswordFromTheEnvironment) {
    const auto options = history_test::new_postgresql_database();
    const nlohmann::ordered_json config = {
        {"history", {{"backend", "postgresql"}, {"url", options.url}}}};
    struct environment_case {
        const char* password;
        bool works;
    };
    for (const auto& c : {environment_case{nullptr, false}, {options.password->c_str(), true}}) {
        if (c.password) {
            ::setenv(app::PG_PASSWORD_VARIABLE, c.password, 1);
        } else {
            ::unsetenv(app::PG_PASSWORD_VARIABLE);
        }
        auto opened = app::open_history_store(config, "west", "east-1");
        ::unsetenv(app::PG_PASSWORD_VARIABLE);
        EXPECT_EQ(opened.where.find("test-password"), std::string::npos);
        if (!c.works) {
            EXPECT_THROW(opened.store->append(one_position("T", 5)), app::history_error);
            continue;
        }
        opened.store->append(one_position("T", 5));
        EXPECT_EQ(server->admin(database_of(options),
                                "SELECT site || '/' || server FROM history_positions"),
                  "west/east-1");
    }
}

}  // namespace
