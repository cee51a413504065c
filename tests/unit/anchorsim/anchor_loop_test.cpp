#include <anchorsim/anchor_loop.hpp>
#include <anchorsim/constants.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <test_support/fake_clock.hpp>
#include <test_support/scripted_stream.hpp>

#include "captured_log.hpp"
#include "fixed_clock.hpp"

namespace {

using anchorsim_test::fixed_time;

using namespace std::chrono_literals;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// A serial anchor on a scripted port; the fake clock runs the read waits and report pauses.
struct SerialAnchor {
    SerialAnchor() {
        auto port = std::make_unique<test_support::ScriptedStream>(clock, 25ms);
        stream = port.get();
        anchor = std::make_unique<anchorsim::AnchorSim>("COM91", 91, 1, false, rows.shared(),
                                                        &fixed_time);
        anchor->ser = std::move(port);
        tags.tags.push_back(std::make_unique<anchorsim::FakeTag>(1, 0.25, 0.75, 0, 0.1, 0.01, 0));
    }

    // Lines arrive 100 ms apart, starting at 100 ms.
    void deliver(const std::vector<std::string>& lines) {
        auto at = 100ms;
        for (const auto& line : lines) {
            stream->deliver_after(at, line);
            at += 100ms;
        }
    }

    // True when the failures stopped the loop before `limit` of fake time.
    bool run_for(std::chrono::milliseconds limit, std::function<void()> each_pass = {}) {
        return anchorsim::run_anchor_loop(
            *anchor,
            {tags, program.logger(), *clock, anchorsim::kReportPause, nullptr, [&, each_pass] {
                 if (each_pass) each_pass();
                 return clock->elapsed() >= limit;
             }});
    }

    std::shared_ptr<test_support::FakeClock> clock = std::make_shared<test_support::FakeClock>();
    test_support::ScriptedStream* stream = nullptr;
    std::unique_ptr<anchorsim::AnchorSim> anchor;
    anchorsim::TagList tags;
    anchorsim_test::CapturedLog program;
    anchorsim_test::CapturedLog rows{"anchorlog"};
};

struct FailureCase {
    const char* name;
    std::vector<std::string> lines;
    bool stops;
    std::size_t failures;
    std::size_t answered;  // lines that got an OK or ERROR
};

TEST(AnchorLoop, TwoFailuresInARowStopTheAnchorAndAHandledLineResetsTheCount) {
    const FailureCase cases[] = {
        {"two undecodable", {"\\x4\r", "\\xZZ\r"}, true, 2, 0},
        {"handled between", {"\\x4\r", "AT\r", "\\x4\r"}, false, 2, 1},
        {"an ERROR answer is handled too", {"\\x4\r", "AT+UDFCFG=15,1\r", "\\x4\r"}, false, 2, 1},
        {"reset, then two", {"\\x4\r", "AT\r", "\\x4\r", "\\x\r", "AT\r"}, true, 3, 1},
        {"one only", {"\\x4\r"}, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialAnchor fresh;
        fresh.deliver(c.lines);
        EXPECT_EQ(fresh.run_for(2s), c.stops);
        EXPECT_EQ(fresh.program.messages("error").size(), c.failures);
        const std::string written = fresh.stream->written();
        EXPECT_EQ(count(written, "OK\r\n") + count(written, "ERROR\r\n"), c.answered);
        const auto critical = fresh.program.messages("critical");
        if (c.stops) {
            EXPECT_EQ(critical,
                      std::vector<std::string>{"02F1A7910102: Too many consecutive exeptions!"});
            EXPECT_EQ(fresh.program.messages("info").back(), "02F1A7910102: Shutting down");
        } else {
            EXPECT_TRUE(critical.empty());
        }
    }
}

TEST(AnchorLoop, FailureRecordNamesTheAnchorAndTheLine) {
    SerialAnchor rig;
    rig.deliver({"AT\\x4\r"});
    rig.run_for(500ms);
    const auto errors = rig.program.messages("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("02F1A7910102: Exception parsing 'AT\\x4': ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("EscapeError"), std::string::npos) << errors[0];
}

TEST(AnchorLoop, ReportsOnlyBetweenSwitchingOnAndOff) {
    SerialAnchor rig;
    rig.deliver({"AT+UDFENABLE=1\r", "AT\r", "AT\r", "AT+UDFENABLE=0\r", "AT\r"});
    EXPECT_FALSE(rig.run_for(1s));
    const std::string written = rig.stream->written();
    ASSERT_EQ(written.rfind("\r\n+STARTUP\r\n", 0), 0u);
    const auto on = written.find("AT+UDFENABLE=1\r\r\nOK\r\n");
    const auto off = written.find("AT+UDFENABLE=0\r\r\nOK\r\n");
    ASSERT_NE(on, std::string::npos);
    ASSERT_NE(off, std::string::npos);
    EXPECT_EQ(count(written.substr(0, on), "+UUDF"), 0u);
    EXPECT_EQ(count(written.substr(off), "+UUDF"), 0u);
    const std::size_t reports = count(written, "+UUDF:FACE00000001,-42,-26,0,-17,37,02F1A7910102,");
    EXPECT_GE(reports, 3u);
    // Every report sent is also an anchor CSV row.
    EXPECT_EQ(rig.rows.messages("info").size(), reports);
    EXPECT_EQ(rig.program.messages("info")[0], "02F1A7910102: Sending +STARTUP");
    EXPECT_EQ(rig.program.messages("info")[1], "COM91: +STARTUP sent ok");
    EXPECT_EQ(rig.program.messages("info")[2], "COM91: Got 'AT+UDFENABLE=1\r'");
}

TEST(AnchorLoop, WriteThatTimesOutIsAFailedSendOfThatTagOnly) {
    SerialAnchor rig;
    rig.tags.tags.push_back(std::make_unique<anchorsim::FakeTag>(2, 0.5, 0.5, 0, 0, 0, 0));
    rig.deliver({"AT+UDFENABLE=1\r"});
    // From 300 ms on the peer holds flow control back.
    EXPECT_FALSE(rig.run_for(600ms, [&] {
        if (rig.clock->elapsed() >= 300ms) rig.stream->writes_time_out = true;
    }));
    const auto errors = rig.program.messages("error");
    ASSERT_GE(errors.size(), 4u);
    EXPECT_EQ(errors[0].rfind("COM91: FACE00000001: write time-out", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1].rfind("COM91: FACE00000002: write time-out", 0), 0u) << errors[1];
    for (const auto& error : errors) EXPECT_EQ(error.find("Exception parsing"), std::string::npos);
}

TEST(AnchorLoop, PortThatIsGoneStopsTheAnchorInsteadOfSpinning) {
    SerialAnchor rig;
    rig.stream->port_gone = true;
    EXPECT_TRUE(rig.run_for(10s));
    const auto errors = rig.program.messages("error");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].rfind("COM91: Exception during sending of +STARTUP: port gone", 0), 0u)
        << errors[0];
}

}  // namespace
