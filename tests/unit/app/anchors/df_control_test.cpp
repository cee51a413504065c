// Switching direction finding on and off, and the reset, over scripted anchors.
#include <qelvar_serial/serial_port.hpp>
#include <test_support/scripted_stream.hpp>

#include "anchor_fixture.hpp"
#include "app/anchors/anchors.hpp"
#include "app/pipeline/df_control.hpp"

namespace anchor_test {
namespace {

using namespace std::chrono_literals;
using test_support::Arrival;

// An anchor on a scripted stream that answers the direction-finding switches as told.
struct scripted_anchor {
    app::anchor_ptr anchor;
    test_support::ScriptedStream* stream;
};

scripted_anchor make_scripted(const std::shared_ptr<test_support::FakeClock>& clock,
                              const std::string& mac, bool confirms) {
    auto stream = std::make_unique<test_support::ScriptedStream>(clock, 1ms);
    stream->device = [confirms](const std::string&) {
        return std::vector<Arrival>{{2ms, confirms ? "\r\nOK\r\n" : "\r\nERROR\r\n"}};
    };
    auto* raw = stream.get();
    auto anchor = std::make_shared<app::Anchor>(
        std::make_unique<qelvar_serial::SPA>(std::move(stream), clock), std::nullopt);
    anchor->mac = mac;
    return {anchor, raw};
}

int sent(const test_support::ScriptedStream& stream, const std::string& command) {
    int count = 0;
    const std::string& written = stream.written();
    for (auto at = written.find(command + "\r"); at != std::string::npos;
         at = written.find(command + "\r", at + 1)) {
        ++count;
    }
    return count;
}

class DfControlTest : public AnchorLinkTest {
  protected:
    std::vector<scripted_anchor> install(const std::vector<bool>& confirming) {
        std::vector<scripted_anchor> made;
        for (std::size_t i = 0; i < confirming.size(); ++i) {
            made.push_back(
                make_scripted(clock, "02:F1:A7:0A:0B:0" + std::to_string(i), confirming[i]));
            state.anchors.append(made.back().anchor);
        }
        return made;
    }
    std::shared_ptr<test_support::FakeClock> clock = std::make_shared<test_support::FakeClock>();
};

TEST_F(DfControlTest, EnableStopsAtTheFirstAnchorThatDoesNotConfirm) {
    const auto made = install({true, false, true});
    {
        std::lock_guard lock(state.uartMutex);
        EXPECT_FALSE(app::enable_df(state));
    }
    EXPECT_TRUE(made[0].anchor->df_running);
    EXPECT_FALSE(made[1].anchor->df_running);
    EXPECT_FALSE(made[2].anchor->df_running);
    EXPECT_EQ(sent(*made[1].stream, "AT+UDFENABLE=1"), 1);
    EXPECT_EQ(sent(*made[2].stream, "AT+UDFENABLE=1"), 0);
    EXPECT_FALSE(state.df_thread_running);
}

TEST_F(DfControlTest, EnableTellsOnlyAnchorsNotRunningYetAndStartsTheReadingLoop) {
    const auto made = install({true, true});
    made[0].anchor->df_running = true;
    state.flags.use_serial = false;  // keep the started loop off the scripted channels
    EXPECT_TRUE(app::enable_df(state));
    EXPECT_TRUE(state.df_thread_running);
    EXPECT_EQ(sent(*made[0].stream, "AT+UDFENABLE=1"), 0);
    EXPECT_EQ(sent(*made[1].stream, "AT+UDFENABLE=1"), 1);
    EXPECT_TRUE(made[1].anchor->df_running);
}

TEST_F(DfControlTest, WithoutACommandModeNothingIsSentButAllCountAsRunning) {
    state.flags.use_pelcor = false;
    state.flags.use_serial = false;
    const auto made = install({false, false});
    EXPECT_TRUE(app::enable_df(state));
    for (const auto& m : made) {
        EXPECT_TRUE(m.anchor->df_running);
        EXPECT_TRUE(m.stream->written().empty());
    }
    EXPECT_TRUE(app::disable_df(state));
    for (const auto& m : made) {
        EXPECT_FALSE(m.anchor->df_running);
        EXPECT_TRUE(m.stream->written().empty());
    }
}

TEST_F(DfControlTest, DisableStopsAtTheFirstAnchorThatDoesNotConfirm) {
    const auto made = install({true, false, true});
    for (const auto& m : made) m.anchor->df_running = true;
    EXPECT_FALSE(app::disable_df(state));
    EXPECT_FALSE(made[0].anchor->df_running);
    EXPECT_TRUE(made[1].anchor->df_running);
    EXPECT_TRUE(made[2].anchor->df_running);
    EXPECT_EQ(sent(*made[2].stream, "AT+UDFENABLE=0"), 0);
}

TEST_F(DfControlTest, AChannelThatFailsCountsAsNotConfirming) {
    const auto made = install({true, true});
    made[0].stream->port_gone = true;
    EXPECT_FALSE(app::enable_df(state));
    EXPECT_FALSE(made[0].anchor->df_running);
    EXPECT_EQ(sent(*made[1].stream, "AT+UDFENABLE=1"), 0);
}

TEST_F(DfControlTest, ResetStopsTheLoopClosesTheChannelsAndEmptiesTheList) {
    auto& device = add_device("02F1A70A0B01");
    auto spa = app::check_anchor(host_end(0));
    ASSERT_NE(spa, nullptr);
    state.anchors.append(std::make_shared<app::Anchor>(std::move(spa), std::nullopt));
    const auto made = install({true});
    ASSERT_TRUE(app::enable_df(state));
    ASSERT_TRUE(state.df_thread_running);

    app::reset(state);

    EXPECT_FALSE(state.df_thread_running);
    EXPECT_TRUE(state.anchors.empty());
    EXPECT_FALSE(made[0].stream->is_open());
    EXPECT_NO_THROW(qelvar_serial::open_serial_port(host_end(0), {})->close());
    (void)device;
}

}  // namespace
}  // namespace anchor_test
