// "anchor_config.txt": written whole, read back by the reload, which follows the port on the
// serial link and the MAC on the UDP link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "../test_support.hpp"
#include "anchor_fixture.hpp"
#include "app/anchors/anchor_config_file.hpp"
#include "app/anchors/anchors.hpp"

namespace anchor_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Keys deliberately out of alphabetical order: the file keeps them as received.
ordered_json pose(double x) {
    return {{"x", x},         {"y", "2.5"},      {"z", 1},         {"azimuthAngle", 45},
            {"tiltAngle", 0}, {"angleMin", -60}, {"angleMax", 60}, {"label", "door"}};
}

class AnchorConfigFileTest : public AnchorLinkTest {
  protected:
    app_test::working_folder cwd{folder.path()};
    std::filesystem::path file() const { return folder.path() / app::ANCHOR_CONFIG_FILE; }
};

TEST_F(AnchorConfigFileTest, SavesTheListAsTriplesInOrderWithKeysAsReceived) {
    auto serial = std::make_shared<app::Anchor>(nullptr, pose(1));
    serial->mac = "02:F1:A7:0A:0B:01";
    auto bare = std::make_shared<app::Anchor>(nullptr, std::nullopt);
    bare->mac = "02:F1:A7:0A:0B:02";
    state.anchors.replace({serial, bare});

    ASSERT_TRUE(app::save_anchor_config(state.anchors));

    const auto saved = ordered_json::parse(app_test::read_text(file()));
    EXPECT_EQ(saved, (ordered_json{{"", "02:F1:A7:0A:0B:01", pose(1)},
                                   {"", "02:F1:A7:0A:0B:02", nullptr}}));
    EXPECT_EQ(saved[0][2].dump(), pose(1).dump());
}

TEST_F(AnchorConfigFileTest, NothingUsableSavedMeansNoReload) {
    EXPECT_FALSE(app::load_anchor_config(state.anchors, state.flags, state.udp_receiver()));
    const char* unusable[] = {"",
                              "not json",
                              "{}",
                              "[[\"/dev/x\", \"mac\"]]",
                              "[[\"/dev/x\", 5, null]]",
                              "[[\"/dev/x\", \"mac\", 7]]"};
    for (const char* text : unusable) {
        app_test::write_text(file(), text);
        EXPECT_FALSE(app::load_anchor_config(state.anchors, state.flags, state.udp_receiver()))
            << text;
        EXPECT_TRUE(state.anchors.empty());
    }
    app_test::write_text(file(), "[]");
    app::delete_anchor_config();
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_FALSE(app::load_anchor_config(state.anchors, state.flags, state.udp_receiver()));
    app::delete_anchor_config();  // no file: nothing happens
}

TEST_F(AnchorConfigFileTest, SerialReloadGivesEachPortItsSavedConfigurationWhoeverIsThere) {
    state.flags.use_pelcor = false;
    auto& first = add_device("02F1A70A0B01");
    auto& second = add_device("02F1A70A0B02");
    add_device("02F1A70A0B03", answer::silent);
    const ordered_json saved = {{host_end(0), "02:F1:A7:0A:0B:01", pose(1)},
                                {host_end(1), "02:F1:A7:0A:0B:02", pose(2)},
                                {"/nonexistent/ttyGone", "02:F1:A7:0A:0B:09", pose(9)},
                                {host_end(2), "02:F1:A7:0A:0B:03", pose(3)}};
    app_test::write_text(file(), saved.dump());
    // The devices changed places since the save.
    first.set_mac("02F1A70A0B02");
    second.set_mac("02F1A70A0B01");

    ASSERT_TRUE(app::load_anchor_config(state.anchors, state.flags, state.udp_receiver()));

    const auto list = *state.anchors.snapshot();
    // Without a command mode the reload does not ask the silent device: it is kept, and its MAC
    // query fails.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->com(), host_end(0));
    EXPECT_EQ(list[0]->mac, "02:F1:A7:0A:0B:02");
    EXPECT_EQ(*list[0]->config(), pose(1));
    EXPECT_EQ(list[1]->mac, "02:F1:A7:0A:0B:01");
    EXPECT_EQ(*list[1]->config(), pose(2));
    EXPECT_EQ(list[2]->mac, "00:00:00:00:00:00");
}

TEST_F(AnchorConfigFileTest, SerialReloadInACommandModeDropsDevicesThatDoNotConfirm) {
    state.flags.use_pelcor = true;
    add_device("02F1A70A0B01");
    add_device("02F1A70A0B02", answer::error);
    app_test::write_text(file(), ordered_json{{host_end(0), "02:F1:A7:0A:0B:01", nullptr},
                                              {host_end(1), "02:F1:A7:0A:0B:02", pose(2)}}
                                     .dump());
    ASSERT_TRUE(app::load_anchor_config(state.anchors, state.flags, state.udp_receiver()));
    const auto list = *state.anchors.snapshot();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->config(), nullptr);
    EXPECT_EQ(list[0]->mac, "02:F1:A7:0A:0B:01");
}

TEST_F(AnchorConfigFileTest, UdpReloadScansAndGivesConfigurationsByMac) {
    state.flags.use_serial = false;
    state.flags.use_udp = true;
    std::shared_ptr<qelvar_udp::UDPServer> receiver = qelvar_udp::UDPServer::create(0);
    ASSERT_NE(receiver, nullptr);
    state.set_udp_receiver(receiver);
    app_test::write_text(
        file(), ordered_json{{"", "02:F1:A7:0A:0B:01", pose(1)}, {"", "02:f1:a7:0a:0b:02", pose(2)}}
                    .dump());

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(receiver->getName()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop) {
            for (const char* id : {"02F1A70A0B01", "02F1A70A0B02"}) {
                const std::string line = report_line(id);
                ::sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to);
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const bool loaded = app::load_anchor_config(state.anchors, state.flags, state.udp_receiver());
    stop = true;
    sender.join();
    ::close(fd);

    ASSERT_TRUE(loaded);
    const auto list = *state.anchors.snapshot();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(*list[0]->config(), pose(1));
    // The saved MAC differs in case: no match.
    EXPECT_EQ(list[1]->mac, "02:F1:A7:0A:0B:02");
    EXPECT_EQ(list[1]->config(), nullptr);
}

}  // namespace
}  // namespace anchor_test
