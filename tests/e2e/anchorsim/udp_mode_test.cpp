// anchorsim in UDP mode, sending to a receiver of the test's own on 127.0.0.1: the unit square's
// four anchors, and a building from a site file.

#include <chrono>
#include <fstream>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <df_report/report_parser.hpp>
#include <test_support/socat_pair.hpp>

#include "anchorsim_process.hpp"

namespace {

using namespace std::chrono_literals;

// A datagram socket bound to 127.0.0.1 on a port the system picks.
class Receiver {
  public:
    Receiver() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        const timeval wait{0, 100000};
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
            ::close(fd_);
            throw std::runtime_error("bind failed");
        }
        port_ = ntohs(local.sin_port);
    }
    ~Receiver() { ::close(fd_); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    int port() const { return port_; }
    // One datagram, or empty after 100 ms.
    std::string receive() const {
        char buffer[2048];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

  private:
    int fd_;
    int port_ = 0;
};

// Where "--host" stands among the values.
struct ArgumentOrder {
    const char* name;
    bool host_first;
    const char* mode;
};

void PrintTo(const ArgumentOrder& order, std::ostream* out) {
    *out << order.name;
}

class UdpMode : public ::testing::TestWithParam<ArgumentOrder> {};

TEST_P(UdpMode, FourAnchorsSendParseableReportsUntilInterrupted) {
    test_support::TempDir dir;
    Receiver receiver;
    const std::string port = std::to_string(receiver.port());
    std::vector<std::string> args = {GetParam().mode, port};
    args.insert(GetParam().host_first ? args.begin() : args.end(), {"--host", "127.0.0.1"});
    anchorsim_e2e::AnchorsimProcess sim(dir.path(), args);

    std::set<std::string> anchors;
    // The tag has moved (and so logged rows) once a report shows it away from its start.
    bool tag_moved = false;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            const std::string datagram = receiver.receive();
            if (datagram.empty()) return false;
            // One report line per datagram, with its line end.
            EXPECT_EQ(datagram.find("\r\n"), datagram.size() - 2) << datagram;
            const auto record = df_report::parse_df_urc(datagram);
            EXPECT_TRUE(record) << datagram;
            if (record) {
                EXPECT_EQ((*record)["instanceId"], "FACE00000001");
                anchors.insert((*record)["anchor_id"].get<std::string>());
                tag_moved = tag_moved || (*record)["debug_parse_df_urc"]["act_x"] > 0.25;
            }
            return anchors.size() == 4 && tag_moved;
        },
        20s))
        << sim.err();
    EXPECT_EQ(anchors, (std::set<std::string>{"02:F1:A7:91:01:02", "02:F1:A7:92:02:02",
                                              "02:F1:A7:93:03:02", "02:F1:A7:94:04:02"}));
    EXPECT_NE(sim.err().find("connecting to 127.0.0.1 port " + port), std::string::npos);

    sim.interrupt();
    EXPECT_EQ(sim.wait_for_exit(), 0);
    EXPECT_NE(sim.out().find("SIGINT or CTRL-C detected. Exiting gracefully"), std::string::npos);
    const auto anchor_rows = sim.lines("anchorlog.csv");
    ASSERT_GE(anchor_rows.size(), 1u + 4 * 4 + 4);
    EXPECT_EQ(anchor_rows[0].rfind("Timestamp,Logger,Anchor COM port,", 0), 0u);
    std::size_t report_rows = 0;
    for (const auto& row : anchor_rows) {
        if (row.find(",anchorlog,\"\",") != std::string::npos &&
            row.find(",\"FACE00000001\",") != std::string::npos) {
            ++report_rows;
        }
    }
    EXPECT_GE(report_rows, 4u);
    const auto tag_rows = sim.lines("taglog.csv");
    ASSERT_GE(tag_rows.size(), 2u);
    EXPECT_EQ(tag_rows[0], "Timestamp,Logger,Tag MAC,x pos,y pos,z pos");
    // Every row of the program log is whole: the console form or the short form.
    for (const auto& line : sim.lines("anchorsim.log")) {
        const bool short_form = line.size() > 14 && line[12] == ':';
        const bool console_form = line.find(" - anchorsim    - ") == 23;
        EXPECT_TRUE(short_form || console_form) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(ArgumentOrders, UdpMode,
                         ::testing::Values(ArgumentOrder{"HostFirst", true, "udp"},
                                           ArgumentOrder{"HostLast", false, "UDP"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A building of two floors: three anchors, one tag standing in front of the first. The second
// anchor faces away from it and the third is on the floor above, so only the first reports it.
constexpr const char* kSmallSite = R"({
  "floors": [{"level": 0, "size_x": 10, "size_y": 10}, {"level": 1, "size_x": 10, "size_y": 10, "elevation": 3}],
  "anchors": [
    {"mac": "02F1A7AA0001", "floor": 0, "x": 0, "y": 5, "z": 1, "azimuthAngle": 0, "range": 10, "fov": 90},
    {"mac": "02F1A7AA0002", "floor": 0, "x": 10, "y": 5, "z": 1, "azimuthAngle": 0, "range": 10, "fov": 90},
    {"mac": "02F1A7AA0003", "floor": 1, "x": 0, "y": 5, "z": 1, "azimuthAngle": 0, "range": 10, "fov": 90}],
  "tags": [{"speed": 0, "path": [{"floor": 0, "x": 5, "y": 5}, {"floor": 0, "x": 6, "y": 5}]}]
})";

TEST(SiteMode, OnlyTheAnchorsThatHearATagReportItAndItsTruthIsLogged) {
    test_support::TempDir dir;
    std::ofstream(dir.path() / "site.json") << kSmallSite;
    Receiver receiver;
    anchorsim_e2e::AnchorsimProcess sim(
        dir.path(), {"UDP", std::to_string(receiver.port()), "--host", "127.0.0.1", "--site",
                     (dir.path() / "site.json").string()});
    std::set<std::string> anchors;
    int reports = 0;
    ASSERT_TRUE(test_support::wait_until(
        [&] {
            const std::string datagram = receiver.receive();
            if (datagram.empty()) return false;
            const auto record = df_report::parse_df_urc(datagram);
            EXPECT_TRUE(record) << datagram;
            if (!record) return false;
            EXPECT_EQ((*record)["instanceId"], "FACE00000001");
            EXPECT_EQ((*record)["debug_parse_df_urc"]["act_x"], 5.0);
            // Straight ahead, 1 m up: azimuth and elevation 0.
            EXPECT_EQ((*record)["angle1"], 0.0) << datagram;
            EXPECT_EQ((*record)["angle2"], 0) << datagram;
            anchors.insert((*record)["anchor_id"].get<std::string>());
            return ++reports >= 20;
        },
        20s))
        << sim.err();
    EXPECT_EQ(anchors, std::set<std::string>{"02:F1:A7:AA:00:01"});

    sim.interrupt();
    EXPECT_EQ(sim.wait_for_exit(), 0);
    const auto rows = sim.lines("sitelog.csv");
    ASSERT_GE(rows.size(), 2u) << sim.err();
    EXPECT_EQ(rows[0], "Timestamp,Logger,Tag MAC,Time (ms),Floor,x (m),y (m),z (m),On stairs");
    EXPECT_NE(rows[1].find(",sitelog,FACE00000001,"), std::string::npos) << rows[1];
    EXPECT_TRUE(rows[1].ends_with(",0,5.000,5.000,1.000,0")) << rows[1];
}

TEST(SiteMode, AnUnusableSiteFileEndsTheProgramNamingTheEntry) {
    test_support::TempDir dir;
    std::string site = kSmallSite;
    site.replace(site.find("\"floor\": 1, \"x\": 0"), 10, "\"floor\": 7");
    std::ofstream(dir.path() / "site.json") << site;
    anchorsim_e2e::AnchorsimProcess sim(dir.path(), {"UDP", "1", "--host", "127.0.0.1", "--site",
                                                     (dir.path() / "site.json").string()});
    EXPECT_EQ(sim.wait_for_exit(), 2);
    EXPECT_NE(sim.err().find("anchors[2].floor: the site has no floor 7"), std::string::npos)
        << sim.err();
}
