// The server under UDP load: nothing is lost while it is stopped for a moment, nor over a short
// soak at ten times the demo rate, and the position stream keeps flowing.
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "instrumented_build.hpp"
#include "load_modes.hpp"

namespace {

using namespace std::chrono_literals;

// How much the host lets a socket buffer: the server asks for 4 MiB.
long receive_buffer_limit() {
    std::ifstream file("/proc/sys/net/core/rmem_max");
    long bytes = 0;
    file >> bytes;
    return bytes;
}

std::string losses(const load::step_result& s) {
    return "sent " + std::to_string(s.sent) + ", counted " + std::to_string(s.counted) +
           ", socket drops " + std::to_string(s.socket_drops) + ", host RcvbufErrors +" +
           std::to_string(s.rcvbuf_errors) + ", InErrors +" + std::to_string(s.in_errors);
}

// Every datagram counted by the server, none dropped by the kernel, and the last one streamed.
void expect_no_loss(const load::step_result& s) {
    EXPECT_GT(s.sent, 0u);
    EXPECT_EQ(s.counted, s.sent) << losses(s);
    EXPECT_EQ(s.socket_drops, 0u) << losses(s);
    // raw_ms holds one entry per datagram up to the newest one a message reflected.
    EXPECT_EQ(s.raw_ms.size(), s.sent) << "the stream did not reach the last datagram";
}

// Rates chosen far below what the server carries on two cores that it shares with the generator
// (bench/README.md: over 40,000 reports/s at 4 anchors and 10 tags), so that a loss means a lost
// datagram and never a machine too slow for the rate; an instrumented server gets lower ones.
// The pause still leaves hundreds of datagrams for the server's queue to hold.
constexpr double kPauseRate = e2e::kInstrumentedBuild ? 500 : 2000;
// Ten times the demo (about 20 reports/s per anchor and tag from the simulator).
constexpr double kSoakRate = e2e::kInstrumentedBuild ? 200 : 800;

TEST(LoadPause, StoppedServerLosesNothing) {
    if (receive_buffer_limit() < 4 * 1024 * 1024) {
        GTEST_SKIP() << "net.core.rmem_max is below 4 MiB: the server's queue cannot hold a pause";
    }
    load::run_setup setup;
    setup.anchors = 4;
    setup.tags = 1;
    setup.dump_log = true;
    const auto result = load::run_pause(setup, kPauseRate, 2, 200ms);
    expect_no_loss(result.step);
    ASSERT_TRUE(result.sequences);
    EXPECT_EQ(result.sequences->expected, result.step.sent);
    EXPECT_EQ(result.sequences->missing, 0u);
    EXPECT_EQ(result.sequences->repeated, 0u);
}

TEST(LoadSoak, ShortSoakKeepsStreaming) {
    load::run_setup setup;
    setup.anchors = 4;
    setup.tags = 10;
    const auto result = load::run_soak(setup, kSoakRate, 0.2, 3);
    expect_no_loss(result.total);
    ASSERT_FALSE(result.samples.empty());
    for (const auto& sample : result.samples) {
        EXPECT_GT(sample.messages_per_second, 0)
            << "no message in the interval before " << sample.minutes << " min";
        EXPECT_GT(sample.rss_kib, 0u);
    }
}

}  // namespace
