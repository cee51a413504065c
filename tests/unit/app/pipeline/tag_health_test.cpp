// The health figures of tags and anchors and the bound on the tag buffers: the registry's order
// and what it gives up, made-up tag ids that cannot grow the buffers past "max_tags" while a real
// tag keeps its buffers and its positions, lost tags forgotten after "tag_forget_s", and the
// states the status reports; reports of tags another server solves dropped before any of that.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <df_report/millis.hpp>

#include "app/anchors/anchor_health.hpp"
#include "app/cluster/cluster_role.hpp"
#include "app/health/health_status.hpp"
#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/health_settings.hpp"
#include "app/pipeline/tag_health.hpp"
#include "app/pipeline/tag_registry.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

std::vector<std::string> ids_of(const app::tag_registry& registry) {
    std::vector<std::string> ids;
    for (const auto& entry : registry.entries()) ids.push_back(entry.tag);
    return ids;
}

TEST(TagRegistry, KeepsTagsInTheOrderLastHeardAndGivesUpTheOldestFirst) {
    app::tag_registry registry;
    EXPECT_TRUE(registry.note("A", 1000));
    EXPECT_TRUE(registry.note("B", 2000));
    EXPECT_TRUE(registry.note("C", 3000));
    EXPECT_FALSE(registry.note("A", 4000));
    EXPECT_EQ(ids_of(registry), (std::vector<std::string>{"B", "C", "A"}));
    ASSERT_NE(registry.find("A"), nullptr);
    EXPECT_EQ(registry.find("A")->last_seen_ms, 4000);
    EXPECT_EQ(registry.find("D"), nullptr);

    // Unheard for longer than the forget time: B (4 s) goes, C (3 s, not longer) stays.
    EXPECT_EQ(registry.take_forgettable(6000, 3000, 10), (std::vector<std::string>{"B"}));
    EXPECT_EQ(ids_of(registry), (std::vector<std::string>{"C", "A"}));
    EXPECT_EQ(registry.find("B"), nullptr);

    // A tag given up and heard again is new.
    EXPECT_TRUE(registry.note("B", 6000));
    EXPECT_EQ(ids_of(registry), (std::vector<std::string>{"C", "A", "B"}));
}

TEST(TagRegistry, BeyondMaxTagsForgetsTheOldestInBatches) {
    app::tag_registry registry;
    // 65 tags for at most 64: the oldest go until a 32nd of 64 (2) is free again, so 62 stay.
    for (int i = 0; i < 65; ++i) registry.note("T" + std::to_string(i), 1000 + i);
    const auto forgotten = registry.take_forgettable(2000, 3'600'000, 64);
    EXPECT_EQ(forgotten, (std::vector<std::string>{"T0", "T1", "T2"}));
    EXPECT_EQ(registry.size(), 62u);
    EXPECT_EQ(registry.entries().front().tag, "T3");
    // Within the bound nothing goes.
    EXPECT_TRUE(registry.take_forgettable(2000, 3'600'000, 64).empty());
    // A bound below 32 forgets exactly the excess.
    registry.note("late", 3000);
    EXPECT_EQ(registry.take_forgettable(3000, 3'600'000, 31).size(), 32u);
    EXPECT_EQ(registry.size(), 31u);
    EXPECT_EQ(registry.entries().back().tag, "late");
}

TEST(RateWindow, CountsTheLastTenWholeSeconds) {
    app::health::rate_window rate;
    // 30 events in second 100, 10 in second 105, 5 in the current second 110.
    for (int i = 0; i < 30; ++i) rate.note(100'000 + i);
    for (int i = 0; i < 10; ++i) rate.note(105'000 + i);
    for (int i = 0; i < 5; ++i) rate.note(110'000 + i);
    EXPECT_DOUBLE_EQ(rate.per_second(110'500), 4.0);  // seconds 100..109
    EXPECT_DOUBLE_EQ(rate.per_second(111'000), 1.5);  // 101..110
    EXPECT_DOUBLE_EQ(rate.per_second(130'000), 0.0);
}

class TagBuffersBound : public PipelineTest {
  protected:
    void SetUp() override {
        PipelineTest::SetUp();
        list = square_anchors();
        state.anchors.replace(list);
    }
    // One report of `tag` from anchor `a` as the reading loop hands it over.
    void feed(const std::string& tag, std::size_t a, int azimuth) {
        app::get_angle_from_urc(state, report_line(tag, azimuth, 0, kSquare[a].bare), list[a].get(),
                                *state.anchors.snapshot());
    }
    // The real tag at (2, 3) from every anchor.
    void feed_real_tag() {
        for (std::size_t a = 0; a < kSquare.size(); ++a) {
            feed("FACE00000001", a, azimuth_towards(kSquare[a], 2, 3));
        }
    }
    void expect_index_matches_buffers() {
        for (const auto& anchor : list) {
            for (std::size_t i = 0; i < beacons(anchor).size(); ++i) {
                const auto found = app::find_beacon_index_for_anchor(state.tags.of(*anchor),
                                                                     beacons(anchor)[i].beacon_id);
                ASSERT_TRUE(found) << beacons(anchor)[i].beacon_id;
                EXPECT_EQ(*found, i);
            }
        }
    }
    std::vector<app::anchor_ptr> list;
};

TEST_F(TagBuffersBound, MadeUpIdsCannotGrowTheBuffersPastMaxTags) {
    state.health.settings.max_tags = 64;
    const std::uint64_t forgotten_before = state.health.tags_forgotten.get();
    constexpr int kMadeUp = 3000;
    for (int i = 0; i < kMadeUp; ++i) {
        char id[13];
        std::snprintf(id, sizeof id, "DEAD%08X", static_cast<unsigned>(i));
        // Two reports each (the second makes a median), from two anchors, so that the made-up
        // tags reach the first anchor's list and the calculation records.
        feed(id, i % 2, 10);
        feed(id, i % 2 + 1, 10);
        // Heard more often than 62 new ids arrive, the real tag is never the oldest.
        if (i % 20 == 0) feed_real_tag();
        ASSERT_LE(state.heard_tags.size(), 64u);
        for (const auto& anchor : list) ASSERT_LE(beacons(anchor).size(), 64u);
    }
    EXPECT_GE(state.health.tags_forgotten.get() - forgotten_before,
              static_cast<std::uint64_t>(kMadeUp + 1 - 64));

    // The real tag, heard throughout, kept its buffers at every anchor; the index still finds
    // every entry, and the passes after the forgetting solve it where it stands.
    for (const auto& anchor : list) {
        EXPECT_TRUE(app::find_beacon_index_for_anchor(state.tags.of(*anchor), "FACE00000001"));
    }
    expect_index_matches_buffers();
    for (int round = 0; round < 3; ++round) feed_real_tag();
    std::shared_ptr<const app::position_list> last;
    {
        ASSERT_FALSE(state.coordinates.empty());
        last = state.coordinates.newest();
    }
    bool found = false;
    for (const auto& record : *last) {
        if (record.beaconId != "FACE00000001") continue;
        found = true;
        EXPECT_NEAR(record.x, 2, 0.2);
        EXPECT_NEAR(record.y, 3, 0.2);
    }
    EXPECT_TRUE(found);
}

TEST_F(TagBuffersBound, ReportsOfTagsOfPartitionsHeldElsewhereAreDroppedAfterParsing) {
    // Two tags of different partitions of two; this server holds the first one's.
    std::string mine, theirs;
    for (int i = 0; mine.empty() || theirs.empty(); ++i) {
        char id[13];
        std::snprintf(id, sizeof id, "FACE%08X", static_cast<unsigned>(i));
        (app::tag_partition(id, 2) == 0 ? mine : theirs) = id;
    }
    app::cluster_role role;
    role.join("here", 2);
    role.take_partition(0, 1);
    state.admission.set_gate(&role);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t a = 0; a < kSquare.size(); ++a) {
            feed(mine, a, azimuth_towards(kSquare[a], 2, 3));
            feed(theirs, a, azimuth_towards(kSquare[a], 4, 1));
        }
    }
    EXPECT_EQ(ids_of(state.heard_tags), (std::vector<std::string>{mine}));
    for (const auto& anchor : list) {
        EXPECT_FALSE(app::find_beacon_index_for_anchor(state.tags.of(*anchor), theirs));
    }
    EXPECT_EQ(state.admission.dropped(), 3 * kSquare.size());
    ASSERT_FALSE(state.coordinates.empty());
    for (const auto& record : *state.coordinates.newest()) EXPECT_EQ(record.beaconId, mine);
    state.admission.set_gate(nullptr);
}

TEST_F(TagBuffersBound, TagsLostLongerThanTheForgetTimeLeaveBuffersAndStatus) {
    state.health.settings.tag_forget_s = 5;
    std::vector<std::string> told;
    state.forgotten.add([&told](const app::forgotten_tag_list& tags) {
        told.insert(told.end(), tags->begin(), tags->end());
    });
    // Two reports at each of two anchors: located from both.
    for (int round = 0; round < 2; ++round) {
        feed("01D000000001", 0, 10);
        feed("01D000000001", 1, 10);
    }
    const std::int64_t now = df_report::now_ms();

    app::tag_health_tick(state, *state.anchors.snapshot(), now);
    auto published = app::published_tag_status(state);
    ASSERT_EQ(published->size(), 1u);
    EXPECT_EQ((*published)[0].tag, "01D000000001");
    EXPECT_EQ((*published)[0].anchors, 2);

    // Six seconds on, the tag is forgotten: its buffers at both anchors are freed.
    app::tag_health_tick(state, *state.anchors.snapshot(), now + 6000);
    for (const auto& anchor : list) EXPECT_TRUE(beacons(anchor).empty());
    EXPECT_TRUE(app::published_tag_status(state)->empty());
    EXPECT_EQ(state.heard_tags.size(), 0u);
    // Every other per-tag holder is told, once.
    EXPECT_EQ(told, (std::vector<std::string>{"01D000000001"}));
    app::tag_health_tick(state, *state.anchors.snapshot(), now + 7000);
    EXPECT_EQ(told.size(), 1u);

    // Heard again, it is a new tag with fresh buffers.
    feed("01D000000001", 0, 10);
    EXPECT_EQ(beacons(list[0]).size(), 1u);
    expect_index_matches_buffers();
}

// A tag heard by fewer anchors than a solve needs has no position; the status says how many
// configured anchors hear it freshly, and how many a solve needs.
TEST_F(TagBuffersBound, StatusCountsTheFreshConfiguredAnchorsThatHearATag) {
    state.coverage.max_age_ms = 3000;
    state.coverage.min_anchors = 2;
    const auto unconfigured = make_anchor("02:F1:A7:95:05:02");
    auto with_extra = list;
    with_extra.push_back(unconfigured);
    state.anchors.replace(with_extra);
    const auto feed_extra = [&](const std::string& tag) {
        app::get_angle_from_urc(state, report_line(tag, 10, 0, "02F1A7950502"), unconfigured.get(),
                                *state.anchors.snapshot());
    };
    // "01E000000001": heard by one configured anchor of the list (and the unconfigured one).
    for (int round = 0; round < 2; ++round) {
        feed_real_tag();
        feed("01E000000001", 0, 10);
        feed_extra("01E000000001");
    }
    const std::int64_t now = df_report::now_ms();
    app::tag_health_tick(state, *state.anchors.snapshot(), now);

    auto status = app::health_status(state, app::history_counters{}, now);
    EXPECT_EQ(status["server"]["min_anchors"], 2);
    ASSERT_EQ(status["tags"].size(), 2u);
    const auto& lonely = status["tags"][0];
    EXPECT_EQ(lonely["tag"], "01E000000001");
    EXPECT_EQ(lonely["heard_by"], 1);
    EXPECT_EQ(lonely["anchors"], 0);
    const auto& real = status["tags"][1];
    EXPECT_EQ(real["tag"], "FACE00000001");
    EXPECT_EQ(real["heard_by"], 4);
    EXPECT_EQ(real["anchors"], 4);

    // Past "angle_max_age_ms" without a report no anchor hears either tag any more.
    app::tag_health_tick(state, *state.anchors.snapshot(), now + 3500);
    status = app::health_status(state, app::history_counters{}, now + 3500);
    ASSERT_EQ(status["tags"].size(), 2u);
    EXPECT_EQ(status["tags"][0]["heard_by"], 0);
    EXPECT_EQ(status["tags"][1]["heard_by"], 0);
}

// A holder's inbox of forgotten names stays bounded while its thread is idle: past its bound it
// keeps only that names were lost.
TEST(ForgottenTagInbox, KeepsNamesUpToItsBoundThenOnlyThatSomeWereLost) {
    app::forgotten_tag_inbox inbox(3);
    const auto two =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"A", "B"});
    inbox.put(two);
    auto taken = inbox.take();
    ASSERT_EQ(taken.lists.size(), 1u);
    EXPECT_FALSE(taken.overflowed);
    for (int i = 0; i < 1000; ++i) inbox.put(two);
    taken = inbox.take();
    EXPECT_TRUE(taken.lists.empty());
    EXPECT_TRUE(taken.overflowed);
    taken = inbox.take();
    EXPECT_TRUE(taken.lists.empty());
    EXPECT_FALSE(taken.overflowed);
}

struct TagStateCase {
    const char* name;
    std::int64_t silent_ms;
    const char* state;
};

class TagStates : public ::testing::TestWithParam<TagStateCase> {};

TEST_P(TagStates, FollowTheThresholds) {
    app::health_thresholds settings;
    settings.tag_stale_s = 2;
    settings.tag_lost_s = 30;
    const std::int64_t now = 1'700'000'000'000;
    EXPECT_EQ(app::tag_state(settings, now - GetParam().silent_ms, now), GetParam().state);
}

INSTANTIATE_TEST_SUITE_P(Cases, TagStates,
                         ::testing::Values(TagStateCase{"JustHeard", 0, "live"},
                                           TagStateCase{"AtTheStaleMark", 2000, "live"},
                                           TagStateCase{"PastTheStaleMark", 2001, "stale"},
                                           TagStateCase{"AtTheLostMark", 30000, "stale"},
                                           TagStateCase{"PastTheLostMark", 30001, "lost"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TagBuffersBound, AnchorStatesAndCountsInTheStatus) {
    state.health.settings.anchor_silent_s = 5;
    feed_real_tag();
    app::get_angle_from_urc(state, "+UUDF:broken", list[0].get(), *state.anchors.snapshot());
    EXPECT_THROW(
        app::get_angle_from_urc(state, "+UUDF:FACE00000001,-42,x,0,-17,37,02F1A7910102,,1,2,3",
                                list[0].get(), *state.anchors.snapshot()),
        std::exception);
    list[3]->health.channel_failed = true;
    const auto extra = make_anchor("02:F1:A7:95:05:02");
    auto with_extra = list;
    with_extra.push_back(extra);
    state.anchors.replace(with_extra);
    const std::int64_t now = df_report::now_ms();

    const auto status = app::health_status(state, app::history_counters{}, now);
    ASSERT_EQ(status["anchors"].size(), 5u);
    const auto& first = status["anchors"][0];
    EXPECT_EQ(first["mac"], kSquare[0].mac);
    EXPECT_EQ(first["link"], "udp");
    EXPECT_EQ(first["port"], nullptr);
    EXPECT_EQ(first["configured"], true);
    EXPECT_EQ(first["parse_errors"], 1);
    EXPECT_EQ(first["state"], "online");
    EXPECT_LE(first["last_report_ms_ago"].get<std::int64_t>(), 60000);
    EXPECT_EQ(status["anchors"][3]["state"], "gone");
    EXPECT_EQ(status["anchors"][4]["state"], "silent");
    EXPECT_EQ(status["anchors"][4]["configured"], false);
    EXPECT_EQ(status["anchors"][4]["last_report_ms_ago"], nullptr);
    // Ten seconds without a report: silent.
    EXPECT_EQ(app::anchor_state(*list[0], state.health.settings, now + 10000), "silent");

    for (const char* key : {"uptime_s", "version", "mode", "link", "reports_total",
                            "reports_dropped", "log_records_dropped", "ws_clients"}) {
        EXPECT_TRUE(status["server"].contains(key)) << key;
    }
    EXPECT_EQ(status["server"]["mode"], "local");

    // The server's link names every way reports come in, the broker's too.
    struct link_case {
        bool serial, udp, broker;
        const char* link;
    };
    for (const auto& c :
         {link_case{false, true, false, "udp"}, link_case{true, true, false, "serial+udp"},
          link_case{false, true, true, "udp+mqtt"}, link_case{false, false, true, "mqtt"},
          link_case{false, false, false, "none"}}) {
        state.flags.use_serial = c.serial;
        state.flags.use_udp = c.udp;
        state.broker_reports.set_link_on(c.broker);
        const auto shown = app::health_status(state, app::history_counters{}, now);
        EXPECT_EQ(shown["server"]["link"], c.link);
        EXPECT_EQ(shown["anchors"][0]["link"], c.broker ? "mqtt" : "udp");
    }
}

}  // namespace
