// The bearings kept for calibration: their bounds, their window, and the service that takes them
// from the reading loop's subscribers and forgets them with the tag.
#include "app/calibration/bearing_store.hpp"

#include <string>

#include <gtest/gtest.h>

#include "app/calibration/calibration_service.hpp"
#include "app/pipeline/report_debug.hpp"

namespace {

using app::calibration::bearing;
using app::calibration::bearing_limits;
using app::calibration::bearing_store;

std::size_t held(const bearing_store& store, const std::string& tag) {
    std::size_t n = 0;
    for (const auto& [anchor, list] : store.bearings_of(tag, 0, 1'000'000)) n += list.size();
    return n;
}

TEST(CalibrationBearingStore, KeepsWithinItsBoundsAndCountsWhatItDrops) {
    const bearing_limits limits{
        .max_tags = 2, .max_anchors_per_tag = 2, .max_per_tag = 5, .max_total = 8};
    bearing_store store(10'000, limits);
    for (int i = 0; i < 7; ++i) store.add("T1", "A1", {1000 + i, 1.0f * i, 0});
    // The tag's bound pushes out its oldest.
    auto kept = store.bearings_of("T1", 0, 100'000);
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept[0].second.size(), 5u);
    EXPECT_EQ(kept[0].second.front().time_ms, 1002);
    EXPECT_EQ(store.counts().dropped, 2u);

    store.add("T1", "A2", {1010, 0, 0});  // at its bound: pushes out T1's oldest again
    store.add("T1", "A3", {1011, 0, 0});  // a third anchor for the tag: refused
    EXPECT_EQ(held(store, "T1"), 5u);
    for (int i = 0; i < 4; ++i) store.add("T2", "A1", {2000 + i, 0, 0});
    EXPECT_EQ(held(store, "T2"), 3u);     // the total bound (8) refuses the fourth
    store.add("T3", "A1", {3000, 0, 0});  // a third tag: refused
    EXPECT_EQ(held(store, "T3"), 0u);
    const auto counts = store.counts();
    EXPECT_EQ(counts.stored, 8u);
    EXPECT_EQ(counts.tags, 2u);
    EXPECT_EQ(counts.dropped, 2u + 1u + 1u + 1u + 1u);

    // The window lets old bearings go; a tag left without any is gone.
    store.expire(2001 + 10'000);
    EXPECT_EQ(held(store, "T1"), 0u);
    EXPECT_EQ(held(store, "T2"), 2u);
    EXPECT_EQ(store.counts().tags, 1u);
    store.forget("T2");
    EXPECT_EQ(store.counts().stored, 0u);
    EXPECT_EQ(store.counts().tags, 0u);
    // Room again for new tags.
    store.add("T3", "A1", {5000, 0, 0});
    EXPECT_EQ(held(store, "T3"), 1u);
}

TEST(CalibrationService, KeepsEachReportsBearingAndForgetsItWithTheTag) {
    app::result_subscribers subscribers;
    app::forgotten_tags forgotten;
    app::calibration::calibration_service service(subscribers, forgotten, 600'000);
    const auto publish = [&](const std::string& tag, const std::string& anchor, double azimuth,
                             bool clamped, std::int64_t ms) {
        app::report_debug debug;
        debug.beacon_last_updated_ms = ms;
        debug.last_anchor = anchor;
        debug.last_urc_dict.instance_id = tag;
        debug.last_urc_dict.angle1 = azimuth;
        debug.last_urc_dict.angle1_is_limit = clamped;
        debug.last_urc_dict.angle2 = -12;
        subscribers.publish({nullptr, nullptr, &debug, 0, 0});
    };
    const std::int64_t now = 1'700'000'000'000;
    publish("FACE00000001", "02:F1:A7:91:01:02", 12.5, false, now);
    publish("FACE00000001", "02:F1:A7:92:02:02", -30, false, now + 10);
    publish("FACE00000001", "02:F1:A7:92:02:02", 60, true, now + 20);  // a clamped azimuth
    publish("FACE00000002", "02:F1:A7:91:01:02", 1, false, now + 30);
    service.flush();
    const auto kept = service.store().bearings_of("FACE00000001", now, now + 100);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].first, "02:F1:A7:91:01:02");
    EXPECT_EQ(kept[0].second.at(0).time_ms, now);
    EXPECT_FLOAT_EQ(kept[0].second.at(0).azimuth, 12.5f);
    EXPECT_FLOAT_EQ(kept[0].second.at(0).elevation, -12.0f);
    EXPECT_EQ(kept[1].second.size(), 1u);

    forgotten.publish(
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"FACE00000001"}));
    service.flush();
    EXPECT_TRUE(service.store().bearings_of("FACE00000001", now, now + 100).empty());
    EXPECT_EQ(service.store().counts().tags, 1u);
    EXPECT_EQ(service.queue_dropped(), 0u);
}

}  // namespace
