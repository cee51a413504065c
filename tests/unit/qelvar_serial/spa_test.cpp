// The AT channel against scripted devices on a fake clock.
#include <test_support/fake_clock.hpp>
#include <test_support/scripted_stream.hpp>

#include <qelvar_serial/serial_error.hpp>
#include <qelvar_serial/spa.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using qelvar_serial::SPA;
using test_support::Arrival;
using test_support::FakeClock;
using test_support::ScriptedStream;

constexpr const char* kMacQuery = "AT+UMLA=1";
constexpr const char* kReport =
    "+UUDF:CCF9578E0D8A,-42,20,-10,0,37,\"02F1A70A0B0C\",\"\",15989,0\r\n";

// One channel on a scripted stream; the test keeps a pointer to the stream to look at it.
struct Channel {
    explicit Channel(std::chrono::milliseconds read_timeout = 1ms) {
        auto owned = std::make_unique<ScriptedStream>(clock, read_timeout);
        stream = owned.get();
        spa = std::make_unique<SPA>(std::move(owned), clock);
    }
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    ScriptedStream* stream = nullptr;
    std::unique_ptr<SPA> spa;
};

struct CommandCase {
    const char* name;
    std::chrono::milliseconds read_timeout;
    std::vector<Arrival> answer;  // what the device sends after the command
    std::optional<std::string> reply;
    bool prints_error;
    // Bounds on the fake time the exchange takes.
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds at_most;
    friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

const CommandCase kCommandCases[] = {
    {"PlainOk", 1ms, {{1ms, "\r\nOK\r\n"}}, "OK", false, 0ms, 10ms},
    {"MacReplyLinesJoinWithoutSeparators",
     1ms,
     {{1ms, "\r\n+UMLA:02F1A70A0B0C\r\n"}, {3ms, "OK\r\n"}},
     "+UMLA:02F1A70A0B0COK",
     false,
     0ms,
     10ms},
    {"EchoComesFirst",
     1ms,
     {{1ms, "AT+UMLA=1\r\r\n"}, {2ms, "+UMLA:02F1A70A0B0C\r\n"}, {3ms, "OK\r\n"}},
     "AT+UMLA=1+UMLA:02F1A70A0B0COK",
     false,
     0ms,
     10ms},
    {"LineSplitByTheReadTimeoutStillJoins",
     1ms,
     {{1ms, "+UMLA:02F1"}, {5ms, "A70A0B0C\r\nOK\r\n"}},
     "+UMLA:02F1A70A0B0COK",
     false,
     0ms,
     10ms},
    {"ErrorFailsAtOnce", 1ms, {{2ms, "\r\nERROR\r\n"}}, std::nullopt, true, 0ms, 10ms},
    {"SilenceFailsAfterTheTimeout", 1ms, {}, std::nullopt, true, 1000ms, 1003ms},
    {"SilenceWithLongerReadTimeout", 10ms, {}, std::nullopt, true, 1000ms, 1030ms},
    {"OkAfterTheDeadlineFails",
     1ms,
     {{1ms, "AT+UMLA=1\r\r\n"}, {1500ms, "OK\r\n"}},
     std::nullopt,
     true,
     1000ms,
     1003ms},
    // First line at 1 ms starts the 1 s; reads of 10 ms then end at 11, 21, ... 1001 ms.
    {"OkJustBeforeTheDeadlineCounts",
     10ms,
     {{1ms, "\r\n"}, {995ms, "OK\r\n"}},
     "OK",
     false,
     995ms,
     995ms},
    {"OkCarriedByTheReadThatCrossesTheDeadlineFails",
     10ms,
     {{1ms, "\r\n"}, {1005ms, "OK\r\n"}},
     std::nullopt,
     false,
     1005ms,
     1005ms},
    {"ReportLinesDuringTheExchangeArePartOfTheReply",
     1ms,
     {{1ms, kReport}, {2ms, "OK\r\n"}},
     std::string(kReport).substr(0, std::string(kReport).size() - 2) + "OK",
     false,
     0ms,
     10ms},
};

class SpaCommand : public testing::TestWithParam<CommandCase> {};

TEST_P(SpaCommand, FollowsTheDeviceScript) {
    const CommandCase& c = GetParam();
    Channel channel(c.read_timeout);
    std::vector<std::string> commands_seen;
    channel.stream->device = [&](const std::string& command) {
        commands_seen.push_back(command);
        return c.answer;
    };
    // Reports that were pending before the command never belong to its reply.
    channel.stream->deliver_now(kReport);
    channel.stream->deliver_now(kReport);

    testing::internal::CaptureStdout();
    const auto start = channel.clock->elapsed();
    const auto reply = channel.spa->command(kMacQuery);
    const auto took = channel.clock->elapsed() - start;
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(printed, std::string("sending: AT+UMLA=1\n") + (c.prints_error ? "ERROR\n" : ""));
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    EXPECT_EQ(commands_seen, std::vector<std::string>{kMacQuery});
    EXPECT_EQ(channel.stream->written(), "AT+UMLA=1\r");
    EXPECT_EQ(channel.stream->flushed_at(), channel.stream->written().size());
}

INSTANTIATE_TEST_SUITE_P(Devices, SpaCommand, testing::ValuesIn(kCommandCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spa, ConstructionDiscardsPendingInput) {
    auto clock = std::make_shared<FakeClock>();
    auto owned = std::make_unique<ScriptedStream>(clock, 1ms);
    owned->deliver_now(kReport);
    SPA spa(std::move(owned), clock);
    EXPECT_EQ(spa.readline(), "");
}

TEST(Spa, WritelineEndsWithCarriageReturnAloneAndFlushes) {
    Channel channel;
    channel.spa->writeline("AT+UDFENABLE=1 \xc3\xa9");
    EXPECT_EQ(channel.stream->written(), "AT+UDFENABLE=1 \xc3\xa9\r");
    EXPECT_EQ(channel.stream->flushed_at(), channel.stream->written().size());
}

TEST(Spa, ReadlineStripsWhiteSpaceButReadlinesKeepLinesWhole) {
    Channel first;
    first.stream->deliver_now(" \t+UUDF:x \v\f\r\n\r\n");
    EXPECT_EQ(first.spa->readline(), "+UUDF:x");
    EXPECT_EQ(first.spa->readline(), "");  // a bare line end
    EXPECT_EQ(first.spa->readline(), "");  // nothing more within the read time-out

    Channel second;
    second.stream->deliver_now(" a\r\nb\r\npart");
    second.stream->deliver_after(50ms, "ial\r\n");
    EXPECT_EQ(second.spa->readlines(), (std::vector<std::string>{" a\r\n", "b\r\n", "part"}));
    second.clock->sleep_for(100ms);
    EXPECT_EQ(second.spa->readlines(), (std::vector<std::string>{"ial\r\n"}));
}

TEST(Spa, ReadReturnsWhatArrivedWithinTheReadTimeout) {
    Channel channel(10ms);
    channel.stream->deliver_now("+S");
    channel.stream->deliver_after(5ms, "T");
    channel.stream->deliver_after(50ms, "ARTUP");
    EXPECT_EQ(channel.spa->read(), "+");
    EXPECT_EQ(channel.spa->read(5), "ST");
    EXPECT_EQ(channel.spa->read(5), "");
}

struct WaitCase {
    const char* name;
    std::vector<Arrival> arrivals;
    std::optional<std::string> result;
    friend void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }
};

const WaitCase kWaitForResponseCases[] = {
    {"TextArrives", {{2ms, "+UUDF:a\r\n"}, {20ms, "+STARTUP\r\n"}}, "+UUDF:a+STARTUP"},
    {"TextNeverArrives", {{2ms, "+UUDF:a\r\n"}}, std::nullopt},
    {"TextArrivesTooLate", {{2ms, "+UUDF:a\r\n"}, {1500ms, "+STARTUP\r\n"}}, std::nullopt},
};

class SpaWaitForResponse : public testing::TestWithParam<WaitCase> {};

TEST_P(SpaWaitForResponse, EndsAtTheTextOrTheTimeout) {
    Channel channel;
    for (const auto& arrival : GetParam().arrivals) {
        channel.stream->deliver_after(arrival.after, arrival.bytes);
    }
    EXPECT_EQ(channel.spa->waitForResponse("+STARTUP"), GetParam().result);
    EXPECT_LE(channel.clock->elapsed(), 1002ms);
}

INSTANTIATE_TEST_SUITE_P(Devices, SpaWaitForResponse, testing::ValuesIn(kWaitForResponseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spa, WaitForStartupReturnsEverythingUpToTheStartupText) {
    Channel channel;
    channel.stream->deliver_after(100ms, std::string(kReport) + "\r\n+STA");
    channel.stream->deliver_after(3000ms, "RTUP\r\n+UUDF:later");
    EXPECT_EQ(channel.spa->waitForStartup(), std::string(kReport) + "\r\n+STARTUP");
}

TEST(Spa, WaitForStartupGivesUpAtItsBound) {
    Channel channel;
    // A device that keeps reporting but never restarts.
    for (int i = 0; i < 200; ++i) channel.stream->deliver_after(i * 100ms, kReport);
    EXPECT_EQ(channel.spa->waitForStartup(), std::nullopt);
    EXPECT_GE(channel.clock->elapsed(), 10s);
    EXPECT_LE(channel.clock->elapsed(), 10s + 2ms);

    Channel quick;
    EXPECT_EQ(quick.spa->waitForStartup(500ms), std::nullopt);
    EXPECT_LE(quick.clock->elapsed(), 502ms);
}

struct ResetCase {
    const char* name;
    bool restarts;
    friend void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }
};

class SpaReset : public testing::TestWithParam<ResetCase> {};

TEST_P(SpaReset, SendsFactoryResetThenPowerOffAndWaitsForTheRestart) {
    Channel channel;
    channel.stream->device = [&](const std::string& command) -> std::vector<Arrival> {
        if (command == "AT+CPWROFF" && GetParam().restarts) {
            return {{1ms, "\r\nOK\r\n"}, {800ms, "\r\n+STARTUP\r\n"}};
        }
        return {{1ms, "\r\nOK\r\n"}};
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(channel.spa->resetDevice(), GetParam().restarts);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(channel.stream->written(), "AT+UFACTORY\rAT+CPWROFF\r");
}

INSTANTIATE_TEST_SUITE_P(Devices, SpaReset,
                         testing::Values(ResetCase{"Restarts", true},
                                         ResetCase{"NeverComesBack", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spa, CommandModeEscapeIsFramedByGuardTimesWithoutTerminator) {
    Channel channel;
    channel.spa->enterCommandMode();
    EXPECT_EQ(channel.stream->written(), "+++");
    EXPECT_EQ(channel.clock->elapsed(), 2200ms);

    Channel other;
    other.stream->device = [](const std::string&) {
        return std::vector<Arrival>{{1ms, "\r\nOK\r\n"}};
    };
    testing::internal::CaptureStdout();
    other.spa->enterDataMode();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sending: ATO1\n");
    EXPECT_EQ(other.stream->written(), "ATO1\r");
}

struct FaultCase {
    const char* name;
    bool writes_time_out;
    bool port_gone;
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class SpaStreamFault : public testing::TestWithParam<FaultCase> {};

TEST_P(SpaStreamFault, ReachesTheCallerAsAnError) {
    Channel channel;
    channel.stream->writes_time_out = GetParam().writes_time_out;
    channel.stream->port_gone = GetParam().port_gone;
    testing::internal::CaptureStdout();
    if (GetParam().port_gone) {
        EXPECT_THROW(channel.spa->command(kMacQuery), qelvar_serial::PortGone);
        EXPECT_THROW(channel.spa->readline(), qelvar_serial::PortGone);
    } else {
        EXPECT_THROW(channel.spa->command(kMacQuery), qelvar_serial::WriteTimeout);
        EXPECT_THROW(channel.spa->writeline("AT"), qelvar_serial::WriteTimeout);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, SpaStreamFault,
                         testing::Values(FaultCase{"WriteTimeOut", true, false},
                                         FaultCase{"PortGone", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spa, CloseClosesTheStreamAndKeepsTheName) {
    Channel channel;
    channel.spa->close();
    EXPECT_FALSE(channel.spa->getStream().is_open());
    EXPECT_EQ(channel.spa->getName(), "/dev/ttyFAKE0");
    EXPECT_THROW(channel.spa->readline(), qelvar_serial::PortNotOpen);
}

TEST(Spa, CurrentMsIsWallClockMilliseconds) {
    Channel channel;
    const auto ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto before = ms();
    const auto now = channel.spa->currentMs();
    const auto after = ms();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after + 1);
}

}  // namespace
