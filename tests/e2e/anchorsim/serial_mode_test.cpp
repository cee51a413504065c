// anchorsim in serial mode on one end of a socat pty pair, driven from the other end as the
// server would drive a real anchor.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <df_report/report_parser.hpp>
#include <qelvar_serial/serial_port.hpp>
#include <test_support/socat_pair.hpp>

#include "anchorsim_process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SerialMode : public ::testing::Test {
  protected:
    SerialMode() {
        // The simulator takes ports whose names contain "/dev/ttyS9", so its end of the pair is
        // reached through <tmp>/dev/ttyS91.
        fs::create_directories(dir.path() / "dev");
        fs::create_directories(dir.path() / "pairs");
        pair = std::make_unique<test_support::SocatPair>(dir.path() / "pairs", "s91");
        simulator_end = (dir.path() / "dev" / "ttyS91").string();
        fs::create_symlink(pair->a(), simulator_end);

        qelvar_serial::SerialSettings settings;
        settings.baud_rate = 460800;
        settings.read_timeout = 50ms;
        settings.write_timeout = 2s;
        server_end = qelvar_serial::open_serial_port(pair->b(), settings);
    }

    void start() {
        sim = std::make_unique<anchorsim_e2e::AnchorsimProcess>(
            dir.path(), std::vector<std::string>{"serial"},
            std::vector<std::string>{"AOA_SERIAL_PORTS=" +
                                     (dir.path() / "dev" / "ttyS9*").string()});
    }

    void send(std::string_view command) { server_end->write(command); }

    // Everything up to and including the first `text` not read before; none when it did not
    // come within `limit`.
    std::optional<std::string> read_through(std::string_view text,
                                            std::chrono::milliseconds limit = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto at = pending.find(text); at != std::string::npos) {
                std::string through = pending.substr(0, at + text.size());
                pending.erase(0, at + text.size());
                return through;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            pending += server_end->read(4096);
        }
    }

    // What arrives within `how_long` (with anything not read before).
    std::string read_for(std::chrono::milliseconds how_long) {
        const auto deadline = std::chrono::steady_clock::now() + how_long;
        while (std::chrono::steady_clock::now() < deadline) pending += server_end->read(4096);
        return std::exchange(pending, {});
    }

    test_support::TempDir dir;
    std::unique_ptr<test_support::SocatPair> pair;
    std::string simulator_end;
    std::unique_ptr<qelvar_serial::SerialStream> server_end;
    std::unique_ptr<anchorsim_e2e::AnchorsimProcess> sim;
    std::string pending;
};

TEST_F(SerialMode, AnswersCommandsAndReportsOnlyWhileSwitchedOn) {
    start();
    ASSERT_TRUE(read_through("\r\n+STARTUP\r\n")) << sim->err();

    // Direction finding is off: each reply comes alone, with no report before it.
    send("AT+UMLA=1\r");
    EXPECT_EQ(read_through("OK\r\n"), "AT+UMLA=1\r\r\n+UMLA:02F1A7910102\r\nOK\r\n");
    send("AT+UDFAPOS?\r");
    EXPECT_EQ(read_through("OK\r\n"), "AT+UDFAPOS?\r\r\nAT+UDFAPOS:0.00,0.00,0.00,45,0\r\nOK\r\n");
    send("at+udfcfg=15,1\r");
    EXPECT_EQ(read_through("ERROR\r\n"), "at+udfcfg=15,1\r\r\nERROR\r\n");

    send("AT+UDFENABLE=1\r");
    EXPECT_EQ(read_through("OK\r\n"), "AT+UDFENABLE=1\r\r\nOK\r\n");
    for (int report = 0; report < 5; ++report) {
        const auto line = read_through("\r\n");
        ASSERT_TRUE(line) << sim->err();
        const auto record = df_report::parse_df_urc(*line);
        ASSERT_TRUE(record) << *line;
        EXPECT_EQ((*record)["instanceId"], "FACE00000001");
        EXPECT_EQ((*record)["anchor_id"], "02:F1:A7:91:01:02");
        const double act_x = (*record)["debug_parse_df_urc"]["act_x"];
        EXPECT_GE(act_x, 0.0);
        EXPECT_LE(act_x, 1.0);
    }

    send("AT+UDFENABLE=0\r");
    ASSERT_TRUE(read_through("AT+UDFENABLE=0\r\r\nOK\r\n"));
    // Nothing follows the switch-off, not even a report that was on its way.
    EXPECT_EQ(read_for(1500ms), "");
    send("AT\r");
    EXPECT_EQ(read_through("OK\r\n"), "AT\r\r\nOK\r\n");

    sim->interrupt();
    EXPECT_EQ(sim->wait_for_exit(), 0);
    EXPECT_NE(sim->out().find("SIGINT or CTRL-C detected. Exiting gracefully"), std::string::npos);

    const auto anchor_rows = sim->lines("anchorlog.csv");
    ASSERT_GE(anchor_rows.size(), 6u);
    EXPECT_EQ(anchor_rows[0].rfind("Timestamp,Logger,Anchor COM port,", 0), 0u);
    // The self-check's corner rows, then the reports that were sent.
    EXPECT_NE(anchor_rows[1].find(",anchorlog,\"" + simulator_end + "\",45,\"NA(0.00,0.00)\","),
              std::string::npos)
        << anchor_rows[1];
    EXPECT_NE(anchor_rows.back().find(",anchorlog,\"" + simulator_end + "\",45,\"FACE00000001\","),
              std::string::npos)
        << anchor_rows.back();
    const auto tag_rows = sim->lines("taglog.csv");
    ASSERT_GE(tag_rows.size(), 2u);
    EXPECT_EQ(tag_rows[0], "Timestamp,Logger,Tag MAC,x pos,y pos,z pos");
    EXPECT_NE(tag_rows[1].find(",taglog,FACE00000001,"), std::string::npos) << tag_rows[1];
}

TEST_F(SerialMode, WithoutMatchingPortListsThePortsAndEnds) {
    // The simulator's end opens but its name lacks the pattern; the end this test holds is not
    // even listed.
    sim = std::make_unique<anchorsim_e2e::AnchorsimProcess>(
        dir.path(), std::vector<std::string>{"serial", "5000"},
        std::vector<std::string>{"AOA_SERIAL_PORTS=" + (dir.path() / "pairs" / "s91*").string()});
    EXPECT_EQ(sim->wait_for_exit(), 0);
    EXPECT_EQ(sim->out(), "No valid comports found in ['" + pair->a() + "']\n");
}

TEST(CommandLine, WithoutValuesTheProgramEndsWithStatusTwo) {
    test_support::TempDir dir;
    anchorsim_e2e::AnchorsimProcess sim(dir.path(), {});
    EXPECT_EQ(sim.wait_for_exit(), 2);
    EXPECT_NE(sim.err().find("Usage"), std::string::npos) << sim.err();
    // The logs were set up before the command line was read.
    EXPECT_EQ(sim.lines("taglog.csv"),
              std::vector<std::string>{"Timestamp,Logger,Tag MAC,x pos,y pos,z pos"});
}

// Help prints the usage and nothing else: no log file appears in the folder it was run in (the
// repository's root, say).
TEST(CommandLine, HelpPrintsTheUsageAndWritesNoFile) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"UDP", "5000", "--help"}, {"serial", "--tags", "3", "-h"}};
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back() + " after " + std::to_string(args.size() - 1) + " values");
        test_support::TempDir dir;
        anchorsim_e2e::AnchorsimProcess sim(dir.path(), args);
        EXPECT_EQ(sim.wait_for_exit(), 0);
        EXPECT_NE(sim.out().find("Usage"), std::string::npos) << sim.out();
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            files.push_back(entry.path().filename().string());
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"stderr.txt", "stdout.txt"}));
    }
}

}  // namespace
