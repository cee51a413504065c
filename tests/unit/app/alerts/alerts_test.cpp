// The alerts: which figures of "/api/status", the broker and the disk raise which alert (a table of
// cases), counters that raise one only while they rise, and the board: since-when kept while an
// alert lasts, start and end published once, nothing kept of an ended alert, the gauge per kind and
// the answer's bound on tag alerts.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/alerts/alerts.hpp"

namespace {

using nlohmann::ordered_json;
using kind_and_subject = std::pair<std::string, std::string>;

constexpr std::int64_t kNow = 1'700'000'000'000;

// Lists as vectors: a one-element braced list of JSON values reads as a copy on some compilers.
using records = std::vector<ordered_json>;

ordered_json status_with(records anchors, records tags, ordered_json history = nullptr) {
    if (history.is_null()) history = {{"recording", true}, {"last_error", nullptr}};
    return {{"anchors", ordered_json(anchors)},
            {"tags", ordered_json(tags)},
            {"server", {{"log_records_dropped", 0}, {"history", std::move(history)}}}};
}

ordered_json anchor(const std::string& mac, const std::string& state, ordered_json ago,
                    ordered_json alignment = nullptr) {
    return {{"mac", mac},
            {"state", state},
            {"last_report_ms_ago", std::move(ago)},
            {"reports_per_s", 0},
            {"alignment", std::move(alignment)}};
}

ordered_json tag(const std::string& id, const std::string& state, int anchors, int heard_by,
                 std::int64_t ago) {
    return {{"tag", id},
            {"anchors", anchors},
            {"heard_by", heard_by},
            {"state", state},
            {"last_seen_ms_ago", ago}};
}

std::set<kind_and_subject> kinds_of(const std::vector<app::alert>& alerts) {
    std::set<kind_and_subject> found;
    for (const auto& item : alerts) found.emplace(item.kind, item.subject);
    return found;
}

struct rule_case {
    const char* name;
    app::alert_inputs inputs;
    std::set<kind_and_subject> expected;
};

app::alert_inputs inputs_of(ordered_json status, ordered_json mqtt = nullptr,
                            std::optional<app::disk_space> disk = std::nullopt) {
    app::alert_inputs inputs;
    inputs.status = std::move(status);
    inputs.mqtt = std::move(mqtt);
    inputs.disk = disk;
    inputs.now_ms = kNow;
    return inputs;
}

TEST(alert_rules, each_problem_raises_its_alert_and_a_healthy_server_none) {
    const std::string a = "02:F1:A7:91:01:02";
    const std::string b = "02:F1:A7:92:02:02";
    auto dropping = inputs_of(status_with(records{}, records{}));
    dropping.log_records_dropping = true;
    auto failing = inputs_of(status_with(records{}, records{}));
    failing.history_failing = true;
    const std::vector<rule_case> cases = {
        {"healthy",
         inputs_of(status_with({anchor(a, "online", 40, "ok")}, {tag("T1", "live", 4, 4, 100)}),
                   {{"state", "connected"}, {"last_error", ""}},
                   app::disk_space{100ull << 30, 50ull << 30}),
         {}},
        {"silent, never heard and gone anchors",
         inputs_of(status_with({anchor(a, "silent", 6000), anchor(b, "silent", nullptr),
                                anchor("02:F1:A7:93:03:02", "gone", 100)},
                               records{})),
         {{"anchor_silent", a}, {"anchor_silent", b}, {"anchor_gone", "02:F1:A7:93:03:02"}}},
        {"misaligned while online",
         inputs_of(status_with({anchor(a, "online", 40, "check alignment")}, records{})),
         {{"anchor_misaligned", a}}},
        {"lost tag, unlocated live tag; a stale tag is neither",
         inputs_of(
             status_with(records{}, {tag("T1", "lost", 0, 0, 31000), tag("T2", "live", 0, 1, 100),
                                     tag("T3", "stale", 0, 0, 3000)})),
         {{"tag_lost", "T1"}, {"tag_unlocated", "T2"}}},
        {"broker link failed",
         inputs_of(status_with(records{}, records{}),
                   {{"state", "failed"}, {"last_error", "Connection refused"}}),
         {{"mqtt_down", ""}}},
        {"broker link retrying after an error",
         inputs_of(status_with(records{}, records{}),
                   {{"state", "connecting"}, {"last_error", "Connection refused"}}),
         {{"mqtt_down", ""}}},
        {"broker link off or first connecting",
         inputs_of(status_with(records{}, records{}),
                   {{"state", "connecting"}, {"last_error", ""}}),
         {}},
        {"history off because its file could not be opened",
         inputs_of(status_with(records{}, records{},
                               {{"recording", false}, {"last_error", "unable to open"}})),
         {{"history_off", ""}}},
        {"history switched off by the settings",
         inputs_of(
             status_with(records{}, records{}, {{"recording", false}, {"last_error", nullptr}})),
         {}},
        {"history losing rows", failing, {{"history_failing", ""}}},
        {"log records dropped", dropping, {{"log_records_dropped", ""}}},
        {"disk under 5 %",
         inputs_of(status_with(records{}, records{}), nullptr,
                   app::disk_space{100ull << 30, 4ull << 30}),
         {{"disk_nearly_full", ""}}},
        {"disk under 100 MiB",
         inputs_of(status_with(records{}, records{}), nullptr,
                   app::disk_space{1ull << 30, 50ull << 20}),
         {{"disk_nearly_full", ""}}},
        {"status of the wrong shape", inputs_of(ordered_json::array()), {}},
        {"records of the wrong shape",
         inputs_of({{"anchors", {1, "x", {{"mac", 5}}}}, {"tags", {nullptr}}, {"server", 3}}),
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kinds_of(app::current_alerts(c.inputs)), c.expected) << c.name;
    }
}

TEST(alert_rules, since_when_and_link_name_the_problem) {
    const auto found = app::current_alerts(inputs_of(status_with(
        {anchor("02:F1:A7:91:01:02", "silent", 6000)}, {tag("T1", "lost", 0, 0, 31000)})));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].since_ms, kNow - 6000);
    EXPECT_EQ(found[0].link, "#anchor=02:F1:A7:91:01:02");
    EXPECT_EQ(found[0].detail, "no report for 6 s");
    EXPECT_EQ(found[1].since_ms, kNow - 31000);
    EXPECT_EQ(found[1].link, "#tag=T1");
}

TEST(recent_rise, holds_for_the_window_after_each_rise_only) {
    app::recent_rise rise(60000);
    // The first value is where the counter stands, not a rise.
    EXPECT_FALSE(rise.update(7, 0));
    EXPECT_FALSE(rise.update(7, 1000));
    EXPECT_TRUE(rise.update(9, 2000));
    EXPECT_TRUE(rise.update(9, 62000));
    EXPECT_FALSE(rise.update(9, 62001));
    EXPECT_TRUE(rise.update(10, 70000));
}

app::alert item(const char* kind, const char* subject, std::int64_t since) {
    return {kind, subject, "", "", since};
}

TEST(alert_board, keeps_since_while_active_and_publishes_each_start_and_end_once) {
    app::alert_board board;
    std::vector<std::string> published;
    board.changes.add([&](const app::alert_change& change) {
        published.push_back((change.started ? "+" : "-") + change.what.kind + " " +
                            change.what.subject);
    });
    board.update({item("anchor_silent", "A", 100), item("tag_lost", "T", 50)}, 1000);
    // Again, with a later since (an alert raised again by a later figure): the first one stays.
    board.update({item("anchor_silent", "A", 900), item("tag_lost", "T", 50)}, 2000);
    auto active = board.active();
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].kind, "anchor_silent");
    EXPECT_EQ(active[0].since_ms, 100);
    board.update({item("tag_lost", "T", 50)}, 3000);
    // An alert that came back starts anew, with its new since-when.
    board.update({item("anchor_silent", "A", 2900), item("tag_lost", "T", 50)}, 4000);
    EXPECT_EQ(board.active()[0].since_ms, 2900);
    board.update({}, 5000);
    EXPECT_TRUE(board.active().empty());
    EXPECT_EQ(published,
              (std::vector<std::string>{"+anchor_silent A", "+tag_lost T", "-anchor_silent A",
                                        "+anchor_silent A", "-anchor_silent A", "-tag_lost T"}));
    const auto change = app::alert_change_json({true, item("mqtt_down", "", 7), 8});
    EXPECT_EQ(change.dump(), R"({"event":"alert_start","alert":{"kind":"mqtt_down","subject":null,)"
                             R"("detail":"","link":"","since_ms":7},"time":8})");
}

TEST(alert_board, gauge_counts_every_kind_and_the_answer_bounds_tag_alerts) {
    app::alert_board board;
    std::vector<app::alert> found = {item("anchor_gone", "A", 1)};
    for (std::size_t i = 0; i < app::kMostTagAlerts + 5; ++i) {
        found.push_back(item("tag_lost", "", 1));
        found.back().subject = "T" + std::to_string(i);
    }
    board.update(found, 10);
    const std::string text = app::alert_metrics_text(board);
    EXPECT_NE(text.find("aoa_alerts{kind=\"anchor_gone\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("aoa_alerts{kind=\"tag_lost\"} 1005\n"), std::string::npos) << text;
    EXPECT_NE(text.find("aoa_alerts{kind=\"mqtt_down\"} 0\n"), std::string::npos) << text;
    const auto answer = app::alerts_answer(board.active());
    EXPECT_EQ(answer["count"], app::kMostTagAlerts + 6);
    EXPECT_EQ(answer["left_out"], 5);
    EXPECT_EQ(answer["alerts"].size(), app::kMostTagAlerts + 1);
    EXPECT_EQ(answer["alerts"][0]["kind"], "anchor_gone");
}

}  // namespace
