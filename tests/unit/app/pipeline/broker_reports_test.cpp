// The anchors heard over the broker are outside ids: only a scan collects them, and only so many.
#include "app/pipeline/broker_reports.hpp"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string made_up_anchor(int i) {
    char id[13];
    std::snprintf(id, sizeof id, "02F1%08X", i);
    return id;
}

TEST(BrokerReportInbox, CollectsHeardAnchorsOnlyDuringAScanAndBounded) {
    app::broker_report_inbox inbox(16);
    inbox.set_link_on(true);
    const int flood = static_cast<int>(app::broker_report_inbox::kMaxHeardAnchors) * 2;
    for (int i = 0; i < flood; ++i) inbox.offer("+UUDF:line", made_up_anchor(i));
    inbox.start_listening_for_anchors();
    // Nothing heard before the scan was kept for it.
    inbox.offer("+UUDF:line", made_up_anchor(-1));
    auto heard = inbox.heard_anchors();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard.front(), made_up_anchor(-1));

    // After the scan nothing more is collected.
    for (int i = 0; i < flood; ++i) inbox.offer("+UUDF:line", made_up_anchor(i));
    inbox.start_listening_for_anchors();
    EXPECT_TRUE(inbox.heard_anchors().empty());

    // During a scan a flood of made-up ids stops at the cap.
    inbox.start_listening_for_anchors();
    for (int i = 0; i < flood; ++i) inbox.offer("+UUDF:line", made_up_anchor(i));
    EXPECT_EQ(inbox.heard_anchors().size(), app::broker_report_inbox::kMaxHeardAnchors);
    EXPECT_EQ(inbox.counts().received, 3u * static_cast<unsigned>(flood) + 1u);
}

}  // namespace
