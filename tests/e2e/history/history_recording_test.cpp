// History and zones over a simulator run: the server on the UDP link with anchorsim's tag moving
// over the demo plan. Rows come once per interval with increasing times; a zone over the plan is
// entered and, when deleted, left, with the events on "/ws/events" and in "/api/events"; a
// SIGKILL while the server writes leaves a file that opens and holds every row read before it;
// rows older than the retention go.
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "anchorsim_process.hpp"
#include "app/history/history_store.hpp"
#include "server_process.hpp"
#include "simulated_site.hpp"
#include "ws_client.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kGenerous = 30s;
constexpr const char* kTag = "FACE00000001";
constexpr int kIntervalMs = 200;

// The next zone event on "/ws/events"; the alerts that start and end on the same stream are passed
// over.
std::optional<std::string> read_zone_event(e2e::ws_client& events) {
    for (;;) {
        auto text = events.read_text(kGenerous);
        if (!text) return text;
        const auto message = json::parse(*text, nullptr, false);
        if (!message.is_object() || !message.value("event", "").starts_with("alert_")) return text;
    }
}

e2e::server_options options_with(std::string config) {
    e2e::server_options options;
    options.config_json = std::move(config);
    return options;
}

std::string config_with_history() {
    auto config = e2e::serial_link_config();
    config["history"] = {
        {"enabled", true}, {"history_interval_ms", kIntervalMs}, {"history_days", 30}};
    return config.dump();
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class HistoryRecording : public testing::Test {
  protected:
    void SetUp() override {
        if (std::string(ANCHORSIM_PROGRAM).empty()) GTEST_SKIP() << "anchorsim is not built";
        simulator = e2e::start_simulated_site(server).simulator;
        // Recording alone does not switch direction finding on: a stream client does.
        positions.emplace(server.port(), "/ws/positions");
    }

    json rows() const { return server.get(std::string("/api/history?tag=") + kTag).json()["rows"]; }

    e2e::server_process server{options_with(config_with_history())};
    std::unique_ptr<anchorsim_e2e::AnchorsimProcess> simulator;
    std::optional<e2e::ws_client> positions;
};

TEST_F(HistoryRecording, RowsComeOncePerIntervalAndSurviveAKill) {
    ASSERT_TRUE(e2e::wait_until([&] { return rows().size() >= 15; }, kGenerous)) << server.output();
    const auto recorded = rows();
    for (std::size_t i = 1; i < recorded.size(); ++i) {
        const auto gap =
            recorded[i]["time"].get<std::int64_t>() - recorded[i - 1]["time"].get<std::int64_t>();
        EXPECT_GE(gap, kIntervalMs) << recorded[i - 1] << " then " << recorded[i];
        // The anchors that hear the tag: the first positions may come before all four have.
        EXPECT_GE(recorded[i]["anchors"], 2);
        EXPECT_LE(recorded[i]["anchors"], 4);
    }
    // The tag moves: its recorded trace does too.
    EXPECT_NE(recorded.front()["x"], recorded.back()["x"]);
    const auto tags = server.get("/api/tags").json()["tags"];
    ASSERT_EQ(tags.size(), 1u) << tags;
    EXPECT_EQ(tags[0]["tag"], kTag);
    EXPECT_EQ(tags[0]["first"], recorded.front()["time"]);
    // Every row read back was committed, and the status counts it.
    const auto history = server.get("/api/status").json()["server"]["history"];
    EXPECT_EQ(history["recording"], true) << history;
    EXPECT_GE(history["rows_written"].get<std::size_t>(), recorded.size()) << history;
    EXPECT_EQ(history["rows_dropped"], 0) << history;
    EXPECT_EQ(history["write_errors"], 0) << history;

    // Killed in the middle of its writes: every row read so far is there after the restart.
    const auto seen = rows();
    server.send_signal(SIGKILL);
    ASSERT_TRUE(server.wait_for_exit());
    positions.reset();
    {
        // The file opens cleanly on its own, before the server touches it again.
        auto store = app::open_sqlite_history((server.folder() / "history.sqlite").string());
        app::history_range range;
        range.tag = kTag;
        std::size_t count = store->positions(range, [](const app::history_row&) {});
        EXPECT_GE(count, seen.size());
    }
    server.start_again();
    const auto after = rows();
    ASSERT_GE(after.size(), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(after[i], seen[i]) << i;
}

TEST_F(HistoryRecording, AZoneIsEnteredAndLeftWhenDeleted) {
    e2e::ws_client events(server.port(), "/ws/events");
    const auto created = server.post_json(
        "/api/zones", R"({"name": "whole plan", "polygon": [[-1, -1], [7, -1], [7, 7], [-1, 7]]})");
    ASSERT_EQ(created.status, 201) << created.body;
    const int id = created.json()["id"].get<int>();

    const auto entered = read_zone_event(events);
    ASSERT_TRUE(entered) << "no event; server output:\n" << server.output();
    const auto enter = json::parse(*entered);
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(*entered);
    for (const auto& item : ordered.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"event", "zone", "zone_name", "tag", "time", "x", "y"}));
    EXPECT_EQ(enter["event"], "enter");
    EXPECT_EQ(enter["zone"], id);
    EXPECT_EQ(enter["zone_name"], "whole plan");
    EXPECT_EQ(enter["tag"], kTag);
    EXPECT_GT(enter["time"].get<std::int64_t>(), now_ms() - 600'000);

    ASSERT_TRUE(e2e::wait_until(
        [&] { return server.get("/api/zones").json()["zones"][0]["tags"] == json{kTag}; },
        kGenerous));

    ASSERT_EQ(server.send({"DELETE", "/api/zones/" + std::to_string(id), "", {}}).status, 200);
    const auto left = read_zone_event(events);
    ASSERT_TRUE(left);
    EXPECT_EQ(json::parse(*left)["event"], "exit");
    EXPECT_EQ(json::parse(*left)["zone"], id);

    // Both are in the history too, in order, and by tag.
    json stored;
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            stored = server.get(std::string("/api/events?tag=") + kTag).json()["events"];
            return stored.size() >= 2;
        },
        kGenerous));
    EXPECT_EQ(stored[0], enter);
    EXPECT_EQ(stored[1]["event"], "exit");
    EXPECT_TRUE(server.get("/api/events?tag=nobody").json()["events"].empty());
    events.close();
}

TEST(HistoryRetention, RowsOlderThanTheRetentionGo) {
    auto config = e2e::serial_link_config();
    config["history"] = {{"enabled", true}, {"history_interval_ms", 1000}, {"history_days", 2}};
    e2e::server_process server(options_with(config.dump()));
    server.send_signal(SIGKILL);
    ASSERT_TRUE(server.wait_for_exit());
    const std::int64_t day = 24LL * 3600 * 1000;
    const std::int64_t now = now_ms();
    {
        auto store = app::open_sqlite_history((server.folder() / "history.sqlite").string());
        app::history_batch batch;
        // 5,000 rows three days old (more than one prune step) and one of an hour ago.
        for (int i = 0; i < 5000; ++i)
            batch.positions.push_back({"OLD", now - 3 * day + i, 1, 1, 0, 4, 0});
        batch.positions.push_back({"NEW", now - 3'600'000, 1, 1, 0, 4, 0});
        batch.events.push_back({"enter", 1, "dock", "OLD", now - 3 * day, 1, 1, 0});
        store->append(batch);
    }
    server.start_again();
    ASSERT_TRUE(e2e::wait_until([&] { return server.get("/api/tags").json()["tags"].size() == 1; },
                                kGenerous))
        << server.get("/api/tags").body;
    EXPECT_EQ(server.get("/api/tags").json()["tags"][0]["tag"], "NEW");
    EXPECT_TRUE(server.get("/api/history?tag=OLD").json()["rows"].empty());
    EXPECT_TRUE(server.get("/api/events").json()["events"].empty());
    EXPECT_EQ(server.get("/api/history?tag=NEW").json()["rows"].size(), 1u);
}

}  // namespace
