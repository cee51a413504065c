// Folding of the reading loop's failure lines: the first at once, repeats at most once a second
// with their count, per source and failure.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qelvar_serial/spa.hpp>
#include <test_support/fake_clock.hpp>
#include <test_support/scripted_stream.hpp>

#include <df_report/millis.hpp>

#include "app/health/health_status.hpp"
#include "app/pipeline/failure_log.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using namespace pipeline_test;

TEST(FailureLog, PrintsTheFirstAtOnceAndRepeatsOncePerSecondWithTheirCount) {
    struct step {
        std::chrono::milliseconds at;  // since the start
        const char* source;
        const char* failure;
        const char* printed;  // nullptr: folded
    };
    const step steps[] = {
        {0ms, "02:F1:A7:01:01:02", "port gone", "02:F1:A7:01:01:02: port gone"},
        {3ms, "02:F1:A7:01:01:02", "port gone", nullptr},
        {500ms, "02:F1:A7:01:01:02", "port gone", nullptr},
        // Another anchor, and another failure of the same anchor, are lines of their own.
        {501ms, "02:F1:A7:02:02:02", "port gone", "02:F1:A7:02:02:02: port gone"},
        {502ms, "02:F1:A7:01:01:02", "write timed out", "02:F1:A7:01:01:02: write timed out"},
        {999ms, "02:F1:A7:01:01:02", "port gone", nullptr},
        {1000ms, "02:F1:A7:01:01:02", "port gone",
         "02:F1:A7:01:01:02: port gone (repeated 4 times)"},
        {1500ms, "02:F1:A7:01:01:02", "port gone", nullptr},
        {2600ms, "02:F1:A7:01:01:02", "port gone",
         "02:F1:A7:01:01:02: port gone (repeated 2 times)"},
        {2601ms, "02:F1:A7:02:02:02", "port gone",
         "02:F1:A7:02:02:02: port gone (repeated 1 times)"},
        // A received text stays on its line, its control characters written out.
        {2602ms, "UDP", "no anchor 'AB\nUDP: forged\x1b[2J'",
         "UDP: no anchor 'AB\\nUDP: forged\\x1b[2J'"},
    };
    const auto clock = std::make_shared<test_support::FakeClock>();
    const auto start = clock->now();
    std::ostringstream out;
    app::failure_log log(clock, &out);
    std::vector<std::string> expected;
    for (const auto& s : steps) {
        clock->advance_to(start + s.at);
        log.report(s.source, s.failure);
        if (s.printed != nullptr) expected.push_back(s.printed);
        EXPECT_EQ(lines_of(out.str()), expected) << "at " << s.at.count() << " ms";
    }
}

class FoldedReadingFailures : public PipelineTest {
  protected:
    std::shared_ptr<test_support::FakeClock> clock = std::make_shared<test_support::FakeClock>();
    std::ostringstream out;
};

TEST_F(FoldedReadingFailures, ADeadSerialAnchorPrintsOneLinePerSecond) {
    auto scripted = std::make_unique<test_support::ScriptedStream>(clock, 1ms);
    auto* stream = scripted.get();
    auto anchor = std::make_shared<app::Anchor>(
        std::make_unique<qelvar_serial::SPA>(std::move(scripted), clock), std::nullopt);
    stream->port_gone = true;
    anchor->mac = "02:F1:A7:01:01:02";
    state.anchors.replace({anchor});
    state.flags.use_serial = true;

    app::angle_reader reader(state, nullptr, app::failure_log(clock, &out));
    for (int pass = 0; pass < 300; ++pass) reader.pass();
    auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 1u) << out.str();
    EXPECT_EQ(lines[0].rfind("02:F1:A7:01:01:02: ", 0), 0u) << lines[0];

    clock->sleep_for(1s);
    reader.pass();
    lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 2u) << out.str();
    EXPECT_NE(lines[1].find("(repeated 300 times)"), std::string::npos) << lines[1];

    // The status calls it gone, until its channel reads again.
    EXPECT_TRUE(anchor->health.channel_failed);
    EXPECT_EQ(app::anchor_state(*anchor, state.health.settings, df_report::now_ms()), "gone");
    stream->port_gone = false;
    reader.pass();
    EXPECT_FALSE(anchor->health.channel_failed);
    EXPECT_EQ(app::anchor_state(*anchor, state.health.settings, df_report::now_ms()), "silent");
}

TEST_F(FoldedReadingFailures, AMissingUdpReceiverIsReportedAndFolded) {
    state.flags.use_udp = true;
    app::angle_reader reader(state, nullptr, app::failure_log(clock, &out));
    for (int pass = 0; pass < 20; ++pass) reader.pass();
    EXPECT_EQ(lines_of(out.str()),
              std::vector<std::string>{"UDP: no UDP receiver on port " +
                                       std::to_string(state.flags.udp_port.load())});
}

}  // namespace
