// The UDP step of the reading loop: datagrams taken in batches still make one report each, in
// the order sent, and a datagram that fails costs only itself.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qelvar_udp/udp_server.hpp>

#include "app/pipeline/angle_acquisition.hpp"
#include "loopback_socket.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

constexpr int kTags = 5;
const square_anchor& kAnchor = kSquare[0];

// Report i: tag i % kTags, its elevation telling its place among that tag's reports (the azimuth
// is corrected on the way in, the elevation kept).
std::string tag_of(std::size_t i) {
    return "FACE0000000" + std::to_string(i % kTags);
}
int elevation_of(std::size_t i) {
    return static_cast<int>(i / kTags) - 40;
}

class Sender {
  public:
    explicit Sender(int port)
        : fd_(e2e::connect_loopback(static_cast<std::uint16_t>(port), SOCK_DGRAM)) {}
    ~Sender() { ::close(fd_); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    void send(const std::string& bytes) const {
        if (::send(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("send failed");
        }
    }

  private:
    int fd_;
};

struct BatchCase {
    const char* name;
    std::size_t reports;
    friend void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }
};

class UdpReading : public PipelineTest, public testing::WithParamInterface<BatchCase> {
  protected:
    void SetUp() override {
        PipelineTest::SetUp();
        receiver = qelvar_udp::UDPServer::create("127.0.0.1", 0);
        ASSERT_TRUE(receiver);
        state.set_udp_receiver(receiver);
        // Unconfigured: the reports are buffered but no position is solved.
        anchor = make_anchor(kAnchor.mac);
        state.anchors.replace({anchor});
        state.flags.use_udp = true;
    }

    // The elevations each tag's pre-buffer holds, oldest first.
    std::map<std::string, std::vector<int>> buffered() const {
        std::map<std::string, std::vector<int>> angles;
        for (const auto& beacon : beacons(anchor)) {
            for (const auto& report : beacon.beacon_angles_pre_buf) {
                angles[beacon.beacon_id].push_back(static_cast<int>(report.angle2));
            }
        }
        return angles;
    }
    std::size_t buffered_count() const {
        std::size_t count = 0;
        for (const auto& [tag, angles] : buffered()) count += angles.size();
        return count;
    }
    // Runs passes until `count` reports are buffered, for at most 10 s.
    void read_until(app::angle_reader& reader, std::size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (buffered_count() < count && std::chrono::steady_clock::now() < deadline) {
            reader.pass();
        }
    }

    std::shared_ptr<qelvar_udp::UDPServer> receiver;
    app::anchor_ptr anchor;
};

TEST_P(UdpReading, EachDatagramIsOneReportInTheOrderSent) {
    Sender sender(receiver->getName());
    std::map<std::string, std::vector<int>> expected;
    for (std::size_t i = 0; i < GetParam().reports; ++i) {
        sender.send(report_line(tag_of(i), 0, elevation_of(i), kAnchor.bare));
        expected[tag_of(i)].push_back(elevation_of(i));
    }
    app::angle_reader reader(state);
    read_until(reader, GetParam().reports);
    EXPECT_EQ(buffered(), expected);
    // Nothing is counted twice: a further pass finds no datagram.
    reader.pass();
    EXPECT_EQ(buffered(), expected);
}

// The batch holds 64 datagrams; the pre-buffer keeps 31 reports per tag, so with 5 tags up to 155
// reports stay visible.
INSTANTIATE_TEST_SUITE_P(Counts, UdpReading,
                         testing::Values(BatchCase{"One", 1}, BatchCase{"FewerThanABatch", 7},
                                         BatchCase{"ExactlyABatch", 64},
                                         BatchCase{"MoreThanTwoBatches", 150}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdpReading, AFailingDatagramCostsOnlyItself) {
    Sender sender(receiver->getName());
    sender.send(report_line(tag_of(0), 0, 10, kAnchor.bare));
    sender.send("+UUDF:\xff\xfe not text\r\n");  // not UTF-8: its report fails
    sender.send(report_line(tag_of(0), 0, 11, kAnchor.bare));
    sender.send(report_line(tag_of(0), 0, 12, kAnchor.bare));
    app::angle_reader reader(state);
    read_until(reader, 3);
    EXPECT_EQ(buffered(), (std::map<std::string, std::vector<int>>{{tag_of(0), {10, 11, 12}}}));
}

// A report whose anchor id is no MAC address is a malformed report: counted as one that did not
// parse, never buffered, while lines that are no report at all are not counted.
TEST_F(UdpReading, AReportWithAnIdThatIsNoMacAddressCountsAsUnparsed) {
    Sender sender(receiver->getName());
    const std::string made_up = report_line(tag_of(0), 0, 10, "ZZZZZZZZZZZZ");
    for (const std::string& refused : {made_up, report_line(tag_of(0), 0, 11, "02F1A791010"),
                                       report_line(tag_of(0), 0, 12, "02F1A791010G"),
                                       report_line(tag_of(0), 0, 13, "02:F1:A7:91:01:02")}) {
        sender.send(refused);
    }
    for (const std::string& other : {std::string("OK\r\n"), std::string("+UUDF:FACE1,-42,0")}) {
        sender.send(other);
    }
    sender.send(report_line(tag_of(0), 0, 14, kAnchor.bare));
    app::angle_reader reader(state);
    read_until(reader, 1);
    EXPECT_EQ(buffered(), (std::map<std::string, std::vector<int>>{{tag_of(0), {14}}}));
    EXPECT_EQ(state.health.reports_total.get(), 5u);
    EXPECT_EQ(state.health.reports_unparsed.get(), 4u);
}

}  // namespace
