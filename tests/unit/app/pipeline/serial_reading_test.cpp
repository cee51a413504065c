// The serial step of the reading loop: complete lines only, whatever the read time-out cuts, and
// failures that end one anchor's turn without holding uartMutex.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <qelvar_serial/spa.hpp>
#include <test_support/scripted_stream.hpp>

#include "app/pipeline/serial_line_buffer.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;
using namespace std::chrono_literals;

TEST(SerialLineBuffer, HandsOnOnlyCompleteLines) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"whole line with CR LF", {"+UUDF:a,1\r\n"}, {"+UUDF:a,1"}},
        {"whole line with LF", {"+UUDF:a,1\n"}, {"+UUDF:a,1"}},
        {"cut in two", {"+UUDF:a,", "1\r\n"}, {"+UUDF:a,1"}},
        {"cut between CR and LF", {"+UUDF:a,1\r", "\n"}, {"+UUDF:a,1"}},
        {"cut in three", {"+UU", "DF:a", ",1\r\n", "x\n"}, {"+UUDF:a,1", "x"}},
        {"no line end yet", {"+UUDF:a,1"}, {}},
        {"blank line", {"\r\n"}, {""}},
        {"overlong garbage is dropped", {std::string(5000, 'z'), "tail\n"}, {"tail"}},
    };
    for (const auto& c : cases) {
        app::serial_line_buffer buffer;
        std::vector<std::string> lines;
        for (const auto& piece : c.pieces) {
            if (auto line = buffer.add(piece)) lines.push_back(*line);
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

class SerialReading : public PipelineTest {
  protected:
    void SetUp() override {
        PipelineTest::SetUp();
        auto scripted = std::make_unique<test_support::ScriptedStream>(clock, 1ms);
        stream = scripted.get();
        anchor = std::make_shared<app::Anchor>(
            std::make_unique<qelvar_serial::SPA>(std::move(scripted), clock), std::nullopt);
        anchor->mac = "02:F1:A7:01:01:02";
        state.anchors.replace({anchor});
        state.flags.use_serial = true;
    }
    std::shared_ptr<test_support::FakeClock> clock = std::make_shared<test_support::FakeClock>();
    test_support::ScriptedStream* stream = nullptr;
    app::anchor_ptr anchor;
};

TEST_F(SerialReading, AReportCutByTheReadTimeOutIsReassembled) {
    // At 115200 baud a report takes about 9 ms, so 1 ms reads see it in pieces.
    const std::string line = report_line("FACE00000001", 10, 0, "02F1A7010102");
    for (std::size_t at = 0; at < line.size(); at += 10) {
        stream->deliver_after(std::chrono::milliseconds(at / 10), line.substr(at, 10));
    }
    stream->deliver_after(20ms, line);
    app::angle_reader reader(state);
    for (int pass = 0; pass < 40 && sample_count(anchor) < 2; ++pass) reader.pass();
    EXPECT_EQ(sample_count(anchor), 2);
    ASSERT_EQ(beacons(anchor).size(), 1u);
    EXPECT_EQ(beacons(anchor)[0].beacon_id, "FACE00000001");
    ASSERT_EQ(beacons(anchor)[0].beacon_angles.size(), 1u);
    EXPECT_EQ(*beacons(anchor)[0].beacon_angles[0].debug.last_uudf,
              line.substr(0, line.size() - 2));
}

TEST_F(SerialReading, AFailingChannelReleasesTheLockAndTheNextAnchorIsRead) {
    auto second_stream = std::make_unique<test_support::ScriptedStream>(clock, 1ms);
    auto* second = second_stream.get();
    auto other = std::make_shared<app::Anchor>(
        std::make_unique<qelvar_serial::SPA>(std::move(second_stream), clock), std::nullopt);
    other->mac = "02:F1:A7:02:02:02";
    state.anchors.replace({anchor, other});
    stream->port_gone = true;
    second->deliver_now(report_line("FACE00000001", 10, 0, "02F1A7020202"));

    app::angle_reader reader(state);
    testing::internal::CaptureStdout();
    reader.pass();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("02:F1:A7:01:01:02: port gone"), std::string::npos) << printed;
    EXPECT_EQ(sample_count(other), 1);
    std::unique_lock lock(state.uartMutex, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock());
}

TEST_F(SerialReading, AMalformedLineEndsTheTurnAndTheRestWaitsForTheNextPass) {
    stream->deliver_now("+UUDF:FACE00000001,-42,x,0,-17,37,02F1A7010102\r\n" +
                        report_line("FACE00000001", 10, 0, "02F1A7010102"));
    app::angle_reader reader(state);
    testing::internal::CaptureStdout();
    reader.pass();
    EXPECT_EQ(sample_count(anchor), 0);
    reader.pass();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sample_count(anchor), 1);
}

}  // namespace
