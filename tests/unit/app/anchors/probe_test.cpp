// The probe of one port and the MAC query, against fake anchors on socat pairs and on a scripted
// stream for the faults a pty cannot show (CTS never granted, a port that vanishes).
#include <stdexcept>

#include <qelvar_serial/serial_error.hpp>
#include <qelvar_serial/serial_port.hpp>
#include <test_support/scripted_stream.hpp>

#include "anchor_fixture.hpp"
#include "app/anchors/anchors.hpp"

namespace anchor_test {
namespace {

using namespace std::chrono_literals;

// Whether the host end can be opened again, that is, whether the probe let go of it.
bool port_is_free(const std::string& port) {
    try {
        qelvar_serial::open_serial_port(port, {})->close();
        return true;
    } catch (const qelvar_serial::SerialError&) {
        return false;
    }
}

struct probe_case {
    const char* name;
    answer behaviour;
    app::probe_variant variant;
    bool local_mode;  // use_pelcor
    bool found;
};

class ProbeTest : public AnchorLinkTest, public ::testing::WithParamInterface<probe_case> {};

TEST_P(ProbeTest, KeepsTheChannelOnlyForAConfirmingDevice) {
    const auto& c = GetParam();
    auto& device = add_device("02F1A70A0B0C", c.behaviour);

    auto spa = app::check_anchor(host_end(0), c.variant, {}, c.local_mode);

    EXPECT_EQ(spa != nullptr, c.found);
    EXPECT_EQ(port_is_free(host_end(0)), !c.found);
    const bool asked = c.variant == app::probe_variant::scan || c.local_mode;
    if (asked) {
        EXPECT_TRUE(test_support::wait_until([&] { return device.count("AT+UDFENABLE=0") == 1; }));
    } else {
        EXPECT_EQ(device.count("AT+UDFENABLE=0"), 0);
    }
    if (spa) {
        EXPECT_EQ(spa->getName(), host_end(0));
        EXPECT_EQ(app::get_mac_address(*spa), "02:F1:A7:0A:0B:0C");
    }
}

using app::probe_variant;
INSTANTIATE_TEST_SUITE_P(
    Devices, ProbeTest,
    ::testing::Values(probe_case{"ok", answer::ok, probe_variant::scan, true, true},
                      probe_case{"echo", answer::echo, probe_variant::scan, true, true},
                      probe_case{"reports", answer::reports_first, probe_variant::scan, true, true},
                      probe_case{"error", answer::error, probe_variant::scan, true, false},
                      probe_case{"silent", answer::silent, probe_variant::scan, true, false},
                      probe_case{"late", answer::late_ok, probe_variant::scan, true, false},
                      probe_case{"garbage", answer::garbage, probe_variant::scan, true, false},
                      probe_case{"reload_error", answer::error, probe_variant::reload, true, false},
                      // Without a command mode the reload takes the port as good unasked.
                      probe_case{"reload_unasked", answer::error, probe_variant::reload, false,
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeSettings, AnchorsTalk115200WithFlowControlAndBoundedWrites) {
    for (const auto variant : {probe_variant::scan, probe_variant::reload}) {
        const auto settings = app::anchor_port_settings(variant);
        EXPECT_EQ(settings.baud_rate, 115200);
        EXPECT_TRUE(settings.rtscts);
        EXPECT_EQ(settings.write_timeout, std::chrono::nanoseconds(3s));
        EXPECT_EQ(settings.read_timeout, variant == probe_variant::scan
                                             ? std::chrono::nanoseconds(1ms)
                                             : std::chrono::nanoseconds(10ms));
    }
}

TEST(ProbeFaults, APortThatCannotBeOpenedOrFailsIsNoAnchor) {
    EXPECT_EQ(app::check_anchor("/nonexistent/ttyNone"), nullptr);

    const auto clock = std::make_shared<test_support::FakeClock>();
    const auto scripted = [clock](bool writes_time_out, bool port_gone) {
        return [clock, writes_time_out, port_gone](const std::string&,
                                                   const qelvar_serial::SerialSettings&) {
            auto stream = std::make_unique<test_support::ScriptedStream>(clock, 1ms);
            stream->writes_time_out = writes_time_out;
            stream->port_gone = port_gone;
            return std::unique_ptr<qelvar_serial::SerialStream>(std::move(stream));
        };
    };
    // A device that never grants CTS: the write times out and the port is closed again.
    EXPECT_EQ(app::check_anchor("/dev/ttyFAKE0", probe_variant::scan, scripted(true, false)),
              nullptr);
    // The port vanishes right after the open.
    EXPECT_EQ(app::check_anchor("/dev/ttyFAKE0", probe_variant::scan, scripted(false, true)),
              nullptr);
}

struct mac_case {
    const char* name;
    std::vector<test_support::Arrival> reply;
    std::optional<std::string> mac;  // nothing: the query throws
};

class MacQueryTest : public ::testing::TestWithParam<mac_case> {};

TEST_P(MacQueryTest, ReadsTheTwelveDigitsAfterTheReplyPrefix) {
    const auto clock = std::make_shared<test_support::FakeClock>();
    auto stream = std::make_unique<test_support::ScriptedStream>(clock, 10ms);
    const auto reply = GetParam().reply;
    stream->device = [reply](const std::string& command) {
        return command == "AT+UMLA=1" ? reply : std::vector<test_support::Arrival>{};
    };
    qelvar_serial::SPA spa(std::move(stream), clock);
    if (GetParam().mac) {
        EXPECT_EQ(app::get_mac_address(spa), *GetParam().mac);
    } else {
        EXPECT_THROW(app::get_mac_address(spa), std::runtime_error);
    }
}

using test_support::Arrival;
INSTANTIATE_TEST_SUITE_P(
    Replies, MacQueryTest,
    ::testing::Values(
        mac_case{"plain", {{5ms, "\r\n+UMLA:02F1A70A0B0C\r\nOK\r\n"}}, "02:F1:A7:0A:0B:0C"},
        mac_case{"lower_case_kept", {{5ms, "+UMLA:02f1a70a0b0c\r\nOK\r\n"}}, "02:f1:a7:0a:0b:0c"},
        mac_case{"echo",
                 {{1ms, "AT+UMLA=1\r"}, {5ms, "+UMLA:02F1A70A0B0C\r\nOK\r\n"}},
                 "02:F1:A7:0A:0B:0C"},
        mac_case{"report_in_between",
                 {{1ms, "+UUDF:6C1DEBA41680,-42,20,-10,0,37,\"CCF9578E0D8A\",\"\",1,2\r\n"},
                  {5ms, "+UMLA:02F1A70A0B0C\r\nOK\r\n"}},
                 "02:F1:A7:0A:0B:0C"},
        mac_case{"longer_id_cut", {{5ms, "+UMLA:02F1A70A0B0CFF\r\nOK\r\n"}}, "02:F1:A7:0A:0B:0C"},
        mac_case{"error", {{5ms, "ERROR\r\n"}}, "00:00:00:00:00:00"},
        mac_case{"silent", {}, "00:00:00:00:00:00"},
        mac_case{"no_colon", {{5ms, "02F1A70A0B0C\r\nOK\r\n"}}, std::nullopt},
        mac_case{"too_short", {{5ms, "+UMLA:02F1\r\nOK\r\n"}}, std::nullopt},
        // Counted in characters: the multibyte twelfth character stays whole.
        mac_case{"multibyte_character",
                 {{5ms, "+UMLA:02F1A70A0B0\xc3\xa9\r\nOK\r\n"}},
                 "02:F1:A7:0A:0B:0\xc3\xa9"},
        mac_case{"not_utf8", {{5ms, "+UMLA:02F1A70A0B\xff\xfe\r\nOK\r\n"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportedMac, PairsTheFirstTwelveCharacters) {
    const struct {
        std::string id;
        std::optional<std::string> mac;
    } cases[] = {
        {"02F1A70A0B0C", "02:F1:A7:0A:0B:0C"},
        {"02F1A70A0B0C99", "02:F1:A7:0A:0B:0C"},
        {"02F1A70A0B0", std::nullopt},
        {"", std::nullopt},
        {"02F1A70A0B0\xc3\xa9", "02:F1:A7:0A:0B:0\xc3\xa9"},
        {"02F1A70A0B0\xc3\xa9\xc3\xa9", "02:F1:A7:0A:0B:0\xc3\xa9"},
        {"02F1A70A0B\xc3\xa9", std::nullopt},  // 12 bytes, 11 characters
        {"02F1A70A0B0\xc3", std::nullopt},     // a character cut in two
        {"02F1A70A0B0C\xff", std::nullopt},
        {"02F1A70A0B0\r\n", std::nullopt},
        {"02F1A70A0B:C", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app::format_reported_mac(c.id), c.mac) << c.id;
}

}  // namespace
}  // namespace anchor_test
