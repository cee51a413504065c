// Provider mode: the pusher against a stand-in hub of the test's own (what arrives, with which
// token, checked against the schemas; retries and what is given up), its bounded queue, and the
// feed's choice of what to push.
#include "app/omlox/hub_pusher.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/omlox/omlox_objects.hpp"
#include "app/omlox/push_feed.hpp"
#include "app/omlox/push_settings.hpp"
#include "omlox/schema_check.hpp"
#include "omlox/standin_hub.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using omlox_test::schema_complaint;
using omlox_test::standin_hub;

constexpr const char* kToken = "s3cret-hub-token";
const app::omlox::push_timing kQuick{1ms, 4ms};

std::vector<ordered_json> demo_locations(std::size_t count) {
    std::vector<ordered_json> locations;
    for (std::size_t i = 0; i < count; ++i) {
        const app::lean_position at{"TAG" + std::to_string(i), 1.0 + i, 2.0, 0.5,
                                    1'798'171'851'085,         3};
        app::omlox::location_extras extras;
        extras.sent_ms = 1'798'171'851'190;
        extras.accuracy = 0.4;
        locations.push_back(app::omlox::location_json(at, extras));
    }
    return locations;
}

// Waits until `done` holds for the counters (generous: the pusher runs on its own thread).
app::omlox::push_counters settled(
    const app::omlox::push_figures& figures,
    const std::function<bool(const app::omlox::push_counters&)>& done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    auto counters = figures.counters();
    while (!done(counters) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
        counters = figures.counters();
    }
    return counters;
}

struct PushCase {
    const char* name;
    std::vector<int> statuses;  // the hub's answers in turn (the last repeats); empty: hub down
    std::uint64_t requests;
    std::uint64_t pushed;
    std::uint64_t failures;
    std::uint64_t dropped;
};

TEST(HubPusher, DeliversRetriesAndGivesUpAsTheHubAnswers) {
    const std::size_t n = 3;
    const int kMax = app::omlox::hub_pusher::kMaxAttempts;
    const std::vector<PushCase> cases = {
        {"taken at once", {204}, 1, n, 0, 0},
        {"taken after two server errors", {500, 503, 200}, 3, n, 2, 0},
        {"too many requests is retried", {429, 201}, 2, n, 1, 0},
        {"server errors until the retries are spent", {500}, kMax, 0, kMax, n},
        {"refused by the hub: not retried", {400}, 1, 0, 1, n},
        {"a wrong token is not retried", {401}, 1, 0, 1, n},
        {"hub down", {}, kMax, 0, kMax, n},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<standin_hub> hub;
        std::string base = "http://127.0.0.1:" + std::to_string(standin_hub::closed_port());
        if (!c.statuses.empty()) {
            hub.emplace(c.statuses);
            base = hub->url();
        }
        app::omlox::push_figures figures;
        {
            app::omlox::hub_pusher pusher(app::omlox::push_locations_url(base), kToken,
                                          app::omlox::http_push, figures, kQuick);
            pusher.offer(demo_locations(n));
            const auto counters = settled(figures, [&](const auto& counted) {
                return counted.pushed + counted.dropped >= n && counted.requests >= c.requests;
            });
            EXPECT_TRUE(counters.enabled);
            EXPECT_EQ(counters.requests, c.requests);
            EXPECT_EQ(counters.pushed, c.pushed);
            EXPECT_EQ(counters.failures, c.failures);
            EXPECT_EQ(counters.dropped, c.dropped);
            EXPECT_EQ(counters.queued, 0u);
            EXPECT_EQ(counters.last_error.empty(), c.failures == 0) << counters.last_error;
            EXPECT_EQ(counters.last_error.find(kToken), std::string::npos);
            EXPECT_EQ(counters.last_push_ms != 0, c.pushed != 0);
        }
        EXPECT_FALSE(figures.counters().enabled);
        if (!hub) continue;
        const auto requests = hub->wait_for(c.requests);
        ASSERT_EQ(requests.size(), c.requests);
        for (const auto& request : requests) {
            EXPECT_EQ(request.method, "PUT");
            EXPECT_EQ(request.path, "/v2/providers/locations");
            EXPECT_EQ(request.authorization, std::string("Bearer ") + kToken);
            EXPECT_EQ(request.content_type, "application/json");
            EXPECT_EQ(request.body, requests.front().body);
        }
        const auto body = ordered_json::parse(requests.front().body, nullptr, false);
        ASSERT_TRUE(body.is_array());
        EXPECT_EQ(body.size(), n);
        EXPECT_EQ(schema_complaint("location", body, true), "");
    }
}

TEST(HubPusher, NoTokenSendsNoAuthorizationAndBatchesAreBounded) {
    standin_hub hub({204});
    app::omlox::push_figures figures;
    const std::size_t n = app::omlox::hub_pusher::kBatchMost + 5;
    app::omlox::hub_pusher pusher(app::omlox::push_locations_url(hub.url() + "/v2/"), "",
                                  app::omlox::http_push, figures, kQuick);
    pusher.offer(demo_locations(n));
    const auto counters =
        settled(figures, [&](const auto& counted) { return counted.pushed >= n; });
    EXPECT_EQ(counters.pushed, n);
    const auto requests = hub.wait_for(2);
    ASSERT_EQ(requests.size(), 2u);
    std::size_t total = 0;
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/v2/providers/locations");
        EXPECT_EQ(request.authorization, "");
        const auto batch = ordered_json::parse(request.body);
        EXPECT_LE(batch.size(), app::omlox::hub_pusher::kBatchMost);
        total += batch.size();
    }
    EXPECT_EQ(total, n);
}

// While a request hangs, offers keep returning: the queue keeps its newest kQueueCapacity and
// counts the oldest that gave way.
TEST(HubPusher, AFullQueueDropsTheOldestAndCountsThem) {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::vector<int> first_of_batch;
    const auto sender = [&](const app::omlox::push_request& request, const std::atomic<bool>&) {
        std::unique_lock lock(mutex);
        first_of_batch.push_back(ordered_json::parse(request.body).at(0).at("n").get<int>());
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return 204L;
    };
    app::omlox::push_figures figures;
    app::omlox::hub_pusher pusher("http://127.0.0.1:9/v2/providers/locations", "", sender, figures,
                                  kQuick);
    pusher.offer({ordered_json{{"n", -1}}});
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return entered; }));
    }
    const int extra = 7;
    std::vector<ordered_json> many;
    for (int i = 0; i < static_cast<int>(app::omlox::hub_pusher::kQueueCapacity) + extra; ++i) {
        many.push_back({{"n", i}});
    }
    pusher.offer(std::move(many));
    auto counters = figures.counters();
    EXPECT_EQ(counters.dropped, static_cast<std::uint64_t>(extra));
    EXPECT_EQ(counters.queued, app::omlox::hub_pusher::kQueueCapacity);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    counters = settled(figures, [](const auto& counted) {
        return counted.pushed == 1 + app::omlox::hub_pusher::kQueueCapacity;
    });
    EXPECT_EQ(counters.pushed, 1 + app::omlox::hub_pusher::kQueueCapacity);
    std::lock_guard lock(mutex);
    ASSERT_GE(first_of_batch.size(), 2u);
    EXPECT_EQ(first_of_batch[0], -1);
    EXPECT_EQ(first_of_batch[1], extra);  // the first seven gave way
}

// A pusher waiting to retry ends at once when the server stops, the batch counted as dropped.
TEST(HubPusher, StoppingDuringAPauseEndsItAndCountsTheBatch) {
    app::omlox::push_figures figures;
    {
        app::omlox::hub_pusher pusher(
            app::omlox::push_locations_url("http://127.0.0.1:" +
                                           std::to_string(standin_hub::closed_port())),
            kToken, app::omlox::http_push, figures, {std::chrono::hours(1), std::chrono::hours(1)});
        pusher.offer(demo_locations(2));
        settled(figures, [](const auto& counted) { return counted.failures >= 1; });
    }
    const auto counters = figures.counters();
    EXPECT_EQ(counters.requests, 1u);
    EXPECT_EQ(counters.dropped, 2u);
}

app::omlox::tag_location at(const std::string& tag, std::int64_t time, double x = 1) {
    app::omlox::tag_location entry;
    entry.position = {tag, x, 2, 0.5, time, 3};
    return entry;
}

// What the feed offers, list after list: each tag when its position is newer than the one
// offered, under the prefix; nothing on a standby; a tag that left counts as new when it returns.
TEST(PushFeed, OffersNewerPositionsOfTheActiveServerOnly) {
    struct Step {
        const char* name;
        bool active;
        std::vector<app::omlox::tag_location> list;
        std::vector<std::string> offered;
    };
    const std::vector<Step> steps = {
        {"first list", true, {at("A", 100), at("B", 100)}, {"site1-A", "site1-B"}},
        {"the same again", true, {at("A", 100), at("B", 100)}, {}},
        {"B newer", true, {at("A", 100), at("B", 200)}, {"site1-B"}},
        {"standby", false, {at("A", 300), at("B", 300)}, {}},
        {"active again, nothing newer", true, {at("A", 300), at("B", 300)}, {}},
        {"B left", true, {at("A", 400)}, {"site1-A"}},
        {"B back with an old time", true, {at("A", 400), at("B", 300)}, {"site1-B"}},
    };
    bool active = true;
    std::vector<ordered_json> offered;
    app::omlox::push_feed feed(
        "site1-", [&active](std::string_view) { return active; },
        [&offered](std::vector<ordered_json> locations) {
            for (auto& location : locations) offered.push_back(std::move(location));
        });
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        active = step.active;
        offered.clear();
        feed.take(step.list, nullptr, 1'798'171'851'190);
        std::vector<std::string> ids;
        for (const auto& location : offered) ids.push_back(location["provider_id"]);
        EXPECT_EQ(ids, step.offered);
    }
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(schema_complaint("location", offered.front()), "");
}

TEST(PushSettings, ReadsTheSettingsAndRefusesWhatCannotWork) {
    const auto read = [](const char* text) {
        return app::omlox::push_settings_from(nlohmann::json::parse(text));
    };
    EXPECT_FALSE(read("{}").push);
    const auto on = read(
        R"({"omlox": {"push": true, "hub_url": "https://hub.example/api", "provider_id_prefix": "x-"}})");
    EXPECT_TRUE(on.push);
    EXPECT_EQ(on.provider_id_prefix, "x-");
    EXPECT_EQ(app::omlox::push_locations_url(on.hub_url),
              "https://hub.example/api/v2/providers/locations");
    EXPECT_EQ(app::omlox::push_locations_url("http://h:1/v2/"),
              "http://h:1/v2/providers/locations");
    // An "@" past the host is no login.
    EXPECT_TRUE(read(R"({"omlox": {"push": true, "hub_url": "http://h/at@path"}})").push);
    // Off, a URL is not looked at.
    EXPECT_FALSE(read(R"({"omlox": {"push": false, "hub_url": "ftp://h"}})").push);
    for (const char* bad :
         {R"({"omlox": {"push": "yes"}})", R"({"omlox": 3})",
          R"({"omlox": {"push": true, "hub_url": ""}})",
          R"({"omlox": {"push": true, "hub_url": "file:///etc/passwd"}})",
          R"({"omlox": {"hub_url": 5}})",
          R"({"omlox": {"push": true, "hub_url": "https://u:p@hub.example/"}})"}) {
        EXPECT_THROW(read(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
