// The serial scan over fake anchors on socat pairs, and the UDP scan of a real sender on
// 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <qelvar_serial/comport.hpp>
#include <qelvar_serial/serial_port.hpp>
#include <test_support/scripted_stream.hpp>

#include "../test_support.hpp"
#include "anchor_fixture.hpp"
#include "app/anchors/anchors.hpp"
#include "app/pipeline/pipeline.hpp"

namespace anchor_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

std::vector<std::string> macs_of(const app::scan_result& result) {
    std::vector<std::string> macs;
    for (const auto& anchor : result.anchors) macs.push_back(anchor->mac);
    return macs;
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class SerialScanTest : public AnchorLinkTest {
  protected:
    void SetUp() override {
        AnchorLinkTest::SetUp();
        ports.emplace(qelvar_serial::comport::kPortsVariable, host_glob());
    }
    std::optional<scoped_environment> ports;
};

TEST_F(SerialScanTest, ListsTheConfirmingDevicesAndSkipsTheFaultyOnes) {
    add_device("02F1A70A0B01");
    add_device("02F1A70A0B02", answer::error);
    add_device("02F1A70A0B03", answer::garbage);
    add_device("02F1A70A0B04", answer::echo);
    add_device("02F1A70A0B05", answer::half_line);
    add_device("02f1a70a0b06", answer::reports_first);

    const auto result = app::scanUARTAnchors(state.anchors, false);

    EXPECT_TRUE(result.success);
    EXPECT_EQ(macs_of(result), (std::vector<std::string>{"02:F1:A7:0A:0B:01", "02:F1:A7:0A:0B:04",
                                                         "02:f1:a7:0a:0b:06"}));
    EXPECT_EQ(state.anchors.size(), 3u);
    const ordered_json answer = app::to_json(result);
    EXPECT_EQ(answer["success"], true);
    ASSERT_EQ(answer["anchors"].size(), 3u);
    EXPECT_EQ(
        answer["anchors"][0],
        (ordered_json{{"com", host_end(0)}, {"config", nullptr}, {"mac", "02:F1:A7:0A:0B:01"}}));
    EXPECT_EQ(answer["anchors"][1]["com"], host_end(3));
    // The refused ports were closed again: another scan may probe them.
    EXPECT_EQ(qelvar_serial::comport::serial_ports(),
              (std::vector<std::string>{host_end(1), host_end(2), host_end(4)}));
}

TEST_F(SerialScanTest, OneAnchorStaysListedButIsNoSuccessAndARescanAddsOnlyNewPorts) {
    auto& late = add_device("02F1A70A0B01", answer::silent);
    add_device("02F1A70A0B02");

    const auto first = app::scanUARTAnchors(state.anchors, false);
    EXPECT_FALSE(first.success);
    EXPECT_EQ(macs_of(first), (std::vector<std::string>{"02:F1:A7:0A:0B:02"}));
    EXPECT_EQ(app::to_json(first)["anchors"].size(), 1u);

    late.set_behaviour(answer::ok);
    const auto second = app::scanUARTAnchors(state.anchors, false);
    EXPECT_TRUE(second.success);
    EXPECT_EQ(macs_of(second),
              (std::vector<std::string>{"02:F1:A7:0A:0B:02", "02:F1:A7:0A:0B:01"}));
    EXPECT_EQ(state.anchors.size(), 2u);
}

TEST_F(SerialScanTest, NoDevicesIsNoSuccessAndSaysWhy) {
    const auto result = app::scanUARTAnchors(state.anchors, false);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(app::to_json(result),
              (ordered_json{{"anchors", ordered_json::array()},
                            {"success", false},
                            {"message", "No anchor found: no serial port to probe"}}));
}

TEST_F(SerialScanTest, PortsThatDoNotAnswerAreNamed) {
    add_device("02F1A70A0B01", answer::silent);
    add_device("02F1A70A0B02", answer::error);
    const auto answer = app::to_json(app::scanUARTAnchors(state.anchors, false));
    EXPECT_EQ(answer["success"], false);
    const std::string message = answer["message"];
    EXPECT_TRUE(message.starts_with("No anchor answered on the serial ports probed: ")) << message;
    EXPECT_NE(message.find(host_end(0)), std::string::npos) << message;
    EXPECT_NE(message.find(host_end(1)), std::string::npos) << message;
}

TEST(UdpScan, HearingNothingNamesThePortAndTheTime) {
    app::anchor_list anchors;
    std::shared_ptr<qelvar_udp::UDPServer> receiver = qelvar_udp::UDPServer::create(0);
    ASSERT_NE(receiver, nullptr);
    const auto answer =
        app::to_json(app::scanUDPAnchors(*receiver, anchors, std::chrono::milliseconds(300)));
    EXPECT_EQ(answer["message"],
              "No datagram heard on UDP port " + std::to_string(receiver->getName()) + " in 0.3 s");
}

TEST_F(SerialScanTest, CloudModeKeepsTheChannelsForTheCloudSetUp) {
    add_device("02F1A70A0B01");
    add_device("02F1A70A0B02");
    const auto result = app::scanUARTAnchors(state.anchors, true);
    ASSERT_TRUE(result.success);
    const auto answer = app::to_json(result);
    EXPECT_EQ(answer["anchors"][0]["spa"], host_end(0));
    EXPECT_EQ(answer["anchors"][1]["spa"], host_end(1));

    auto channel = result.anchors[0]->release_spa();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->getName(), host_end(0));
    EXPECT_EQ(app::get_mac_address(*channel), "02:F1:A7:0A:0B:01");
    EXPECT_EQ(result.anchors[0]->spa(), nullptr);
}

TEST_F(SerialScanTest, ADeviceThatStopsGrantingCtsCostsOnlyItsPort) {
    add_device("02F1A70A0B01");
    add_device("02F1A70A0B02");
    add_device("02F1A70A0B03");
    const std::string stuck = host_end(1);
    const auto clock = std::make_shared<test_support::FakeClock>();
    const app::port_opener opener = [&](const std::string& port,
                                        const qelvar_serial::SerialSettings& settings)
        -> std::unique_ptr<qelvar_serial::SerialStream> {
        if (port != stuck) return qelvar_serial::open_serial_port(port, settings);
        auto stream = std::make_unique<test_support::ScriptedStream>(clock, 1ms);
        stream->writes_time_out = true;
        return stream;
    };
    const auto result = app::scanUARTAnchors(state.anchors, false, opener);
    EXPECT_EQ(macs_of(result),
              (std::vector<std::string>{"02:F1:A7:0A:0B:01", "02:F1:A7:0A:0B:03"}));
}

// Sends datagrams to 127.0.0.1:port until stopped.
class udp_sender {
  public:
    udp_sender(int port, std::vector<std::string> datagrams) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        thread_ = std::thread([this, to, datagrams = std::move(datagrams)] {
            while (!stop_) {
                for (const auto& datagram : datagrams) {
                    ::sendto(fd_, datagram.data(), datagram.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
                }
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~udp_sender() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(UdpScan, HearsEachReportingAnchorOnceAndDropsWhatIsNoUsableReport) {
    app::anchor_list anchors;
    // An anchor of an earlier scan: the UDP scan replaces the list's content.
    auto old = std::make_shared<app::Anchor>(nullptr, std::nullopt);
    old->mac = "AA:AA:AA:AA:AA:AA";
    anchors.append(old);

    std::shared_ptr<qelvar_udp::UDPServer> receiver = qelvar_udp::UDPServer::create(0);
    ASSERT_NE(receiver, nullptr);
    udp_sender sender(
        receiver->getName(),
        {report_line("02F1A70A0B01"), report_line("02F1A70A0B02", "6C1DEBA41681"),
         report_line("02F1A70A0B01", "6C1DEBA41682"),
         "+uudf:6C1DEBA41680,-42,20,-10,0,37,\"02f1a70a0b03\",\"\",15724,140",
         report_line("02F1A70A0B0"),            // 11 characters
         report_line("02F1A70A0B\xc3\xa9"),     // 11 characters in 12 bytes
         report_line("02F1A70A0B0\xc3\xa9"),    // 12 characters, one not a hexadecimal digit
         "+UUDF:6C1DEBA41680,-42,20,-10,0,37",  // six fields
         "+CSQ:6C1DEBA41680,-42,20,-10,0,37,\"02F1A70A0B09\",\"\",1,2", "no colon at all",
         std::string("+UUDF:\xff\xfe,-42,20,-10,0,37,\"02F1A70A0B08\",\"\",1,2")});

    const auto result = app::scanUDPAnchors(*receiver, anchors);

    EXPECT_TRUE(result.success);
    EXPECT_EQ(macs_of(result), (std::vector<std::string>{"02:F1:A7:0A:0B:01", "02:F1:A7:0A:0B:02",
                                                         "02:f1:a7:0a:0b:03"}));
    EXPECT_EQ(anchors.size(), 3u);
    const auto answer = app::to_json(result);
    for (const auto& entry : answer["anchors"]) {
        EXPECT_EQ(entry["com"], "");
        EXPECT_TRUE(entry["config"].is_null());
        EXPECT_TRUE(entry.contains("spa") && entry["spa"].is_null());
    }
}

// Any host can send reports to the port: an anchor id that is no MAC address is refused (a
// made-up anchor would never hear a tag), counted as a report that did not parse and named once,
// at the end of the scan.
TEST(UdpScan, RefusesAnchorIdsThatAreNoMacAddressAndNamesThemOnce) {
    app::anchor_list anchors;
    std::shared_ptr<qelvar_udp::UDPServer> receiver = qelvar_udp::UDPServer::create(0);
    ASSERT_NE(receiver, nullptr);
    app::health::counter reports;
    app::health::counter unparsed;
    app_test::log_capture log("Anchors");
    {
        udp_sender sender(
            receiver->getName(),
            {report_line("02F1A70A0B01"), report_line("ZZZZZZZZZZZZ"), report_line("02F1A70A0B0G"),
             report_line("02F1A70A0B0C99"), report_line("02F1A70A0B\n\x1b]0;x"),
             report_line("02F1A70A0B02\r\n"), report_line("02F1A70A0B03")});
        app::network_scan_settings settings;
        settings.reports = &reports;
        settings.unparsed = &unparsed;
        const auto result =
            app::scanUDPAnchors(*receiver, anchors, std::chrono::milliseconds(300), settings);
        EXPECT_EQ(macs_of(result),
                  (std::vector<std::string>{"02:F1:A7:0A:0B:01", "02:F1:A7:0A:0B:02",
                                            "02:F1:A7:0A:0B:03"}));
    }
    // Each round sends seven reports, four of them refused (the scan may end inside a round).
    EXPECT_GE(unparsed.get(), 4u);
    EXPECT_GT(reports.get(), unparsed.get());
    EXPECT_LE(unparsed.get(), reports.get() * 4 / 7 + 4);

    const std::string text = log.text();
    const std::string prefix = "WARNING:Anchors:Scanning for UDP anchors: refused " +
                               std::to_string(unparsed.get()) +
                               " reports whose anchor id is not 12 hexadecimal digits, from 4 ids "
                               "('ZZZZZZZZZZZZ', '02F1A70A0B0G', '02F1A70A0B0C99', "
                               "'02F1A70A0B\\n\\u001b]0;x')\n";
    EXPECT_NE(text.find(prefix), std::string::npos) << text;
    EXPECT_EQ(occurrences(text, "refused"), 1) << text;
}

// A scan lists at most "max_scan_anchors" anchors, the first heard; the rest are named in one
// line, by count and the first few, however many there are.
TEST(UdpScan, ListsAtMostTheBoundAndNamesTheRestOnce) {
    app::anchor_list anchors;
    std::shared_ptr<qelvar_udp::UDPServer> receiver = qelvar_udp::UDPServer::create(0);
    ASSERT_NE(receiver, nullptr);
    app_test::log_capture log("Anchors");
    std::vector<std::string> datagrams;
    for (int i = 1; i <= 6; ++i)
        datagrams.push_back(report_line("02F1A70A0B0" + std::to_string(i)));
    app::network_scan_settings settings;
    settings.max_anchors = 2;
    {
        udp_sender sender(receiver->getName(), datagrams);
        const auto result =
            app::scanUDPAnchors(*receiver, anchors, std::chrono::milliseconds(300), settings);
        EXPECT_EQ(macs_of(result),
                  (std::vector<std::string>{"02:F1:A7:0A:0B:01", "02:F1:A7:0A:0B:02"}));
        EXPECT_TRUE(result.success);
    }
    EXPECT_EQ(anchors.size(), 2u);
    const std::string text = log.text();
    EXPECT_NE(text.find("WARNING:Anchors:Scanning for UDP anchors: listed the first 2 anchors "
                        "heard (\"max_scan_anchors\"), left out 4 ids ('02:F1:A7:0A:0B:03', "
                        "'02:F1:A7:0A:0B:04', '02:F1:A7:0A:0B:05', '02:F1:A7:0A:0B:06')\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(occurrences(text, "left out"), 1) << text;
}

// The broker scan keeps the same bound over the anchors its source heard.
TEST(BrokerScan, HearingNothingSaysWhereItListened) {
    struct heard_none : app::heard_anchor_source {
        void start_listening_for_anchors() override {}
        std::vector<std::string> heard_anchors() override { return {}; }
    } source;
    app::anchor_list anchors;
    const auto answer =
        app::to_json(app::scan_broker_anchors(anchors, source, std::chrono::milliseconds(0)));
    EXPECT_EQ(answer["message"],
              "No anchor reported through the MQTT broker in 0 s (the broker unreachable, or no "
              "gateway publishing)");
}

TEST(BrokerScan, ListsAtMostTheBound) {
    struct heard_many : app::heard_anchor_source {
        void start_listening_for_anchors() override {}
        std::vector<std::string> heard_anchors() override {
            std::vector<std::string> macs;
            for (int i = 0; i < 10000; ++i) {
                char mac[18];
                std::snprintf(mac, sizeof mac, "02:F1:A7:00:%02X:%02X", i / 256, i % 256);
                macs.push_back(mac);
            }
            return macs;
        }
    } source;
    app::anchor_list anchors;
    app_test::log_capture log("Anchors");
    const auto result = app::scan_broker_anchors(anchors, source, std::chrono::milliseconds(0));
    EXPECT_EQ(result.anchors.size(), app::default_max_scan_anchors);
    EXPECT_EQ(result.anchors.back()->mac, "02:F1:A7:00:00:3F");
    EXPECT_NE(log.text().find("WARNING:Anchors:Scanning for anchors reporting over MQTT: listed "
                              "the first 64 anchors heard (\"max_scan_anchors\"), left out more "
                              "than 1024 ids ('02:F1:A7:00:00:40', '02:F1:A7:00:00:41', "
                              "'02:F1:A7:00:00:42', '02:F1:A7:00:00:43', '02:F1:A7:00:00:44', "
                              "...)\n"),
              std::string::npos)
        << log.text();
}

}  // namespace
}  // namespace anchor_test
