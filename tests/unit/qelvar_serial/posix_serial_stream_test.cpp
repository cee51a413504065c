// The termios stream over real pty pairs made by socat.
#include <test_support/socat_pair.hpp>

#include <qelvar_serial/posix_serial_stream.hpp>
#include <qelvar_serial/serial_error.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using qelvar_serial::PosixSerialStream;
using qelvar_serial::SerialSettings;
using test_support::SocatPair;
using test_support::TempDir;
using test_support::wait_until;

SerialSettings anchor_settings(std::chrono::nanoseconds read_timeout = 20ms) {
    SerialSettings settings;
    settings.baud_rate = 115200;
    settings.rtscts = true;
    settings.read_timeout = read_timeout;
    settings.write_timeout = 3s;
    return settings;
}

// A socat pair with both ends open: `host` plays the server's side, `device` the anchor's.
class PtyPair : public testing::Test {
  protected:
    void SetUp() override {
        if (!test_support::have_socat()) GTEST_SKIP() << "socat not installed";
        pair = std::make_unique<SocatPair>(dir.path(), "tty");
        host = std::make_unique<PosixSerialStream>(pair->a(), anchor_settings());
        device = std::make_unique<PosixSerialStream>(pair->b(), anchor_settings());
    }

    // Sends from the device side and waits until every byte is pending at the host.
    void send_to_host(const std::string& bytes) {
        const std::size_t before = host->in_waiting();
        device->write(bytes);
        ASSERT_TRUE(wait_until([&] { return host->in_waiting() >= before + bytes.size(); }));
    }

    TempDir dir;
    std::unique_ptr<SocatPair> pair;
    std::unique_ptr<PosixSerialStream> host;
    std::unique_ptr<PosixSerialStream> device;
};

TEST_F(PtyPair, ReadlineReturnsThePartialLineAtTheReadTimeout) {
    send_to_host("+UUDF:CCF9578E0D8A,-42");
    EXPECT_EQ(host->readline(), "+UUDF:CCF9578E0D8A,-42");
    EXPECT_EQ(host->readline(), "");
}

TEST_F(PtyPair, ALineStraddlingTheReadTimeoutComesInTwoPieces) {
    send_to_host("+UUDF:first");
    EXPECT_EQ(host->readline(), "+UUDF:first");
    send_to_host("-second\r\n");
    EXPECT_EQ(host->readline(), "-second\r\n");
}

TEST_F(PtyPair, BytesAfterALineEndStayForTheNextRead) {
    send_to_host("OK\r\n+UUDF:a\r\n+UU");
    EXPECT_EQ(host->readline(), "OK\r\n");
    EXPECT_EQ(host->in_waiting(), 12u);
    EXPECT_EQ(host->read(3), "+UU");
    EXPECT_EQ(host->readlines(), (std::vector<std::string>{"DF:a\r\n", "+UU"}));
}

TEST_F(PtyPair, ResetInputDiscardsPendingAndAlreadyBufferedBytes) {
    send_to_host("first\r\nstale report\r\nstale");
    EXPECT_EQ(host->readline(), "first\r\n");
    host->reset_input();
    EXPECT_EQ(host->in_waiting(), 0u);
    send_to_host("fresh\r\n");
    EXPECT_EQ(host->readline(), "fresh\r\n");
}

TEST_F(PtyPair, WritesReachThePeerUnchanged) {
    const std::string command = "AT+UMLA=1\r";
    EXPECT_EQ(host->write(command), command.size());
    host->flush();
    ASSERT_TRUE(wait_until([&] { return device->in_waiting() >= command.size(); }));
    EXPECT_EQ(device->read(64), command);
}

TEST_F(PtyPair, ASecondOpenOfAHeldPortFailsEvenAsRoot) {
    EXPECT_THROW(PosixSerialStream(pair->a(), anchor_settings()), qelvar_serial::SerialError);
    // The failed opener must not have released the holder's claim.
    EXPECT_THROW(PosixSerialStream(pair->a(), anchor_settings()), qelvar_serial::SerialError);
    host->close();
    EXPECT_NO_THROW(PosixSerialStream(pair->a(), anchor_settings()));
}

struct GoneCase {
    const char* name;
    std::function<void(PosixSerialStream&)> use;
    friend void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }
};

class PtyPairGone : public PtyPair, public testing::WithParamInterface<GoneCase> {};

TEST_P(PtyPairGone, AVanishedPeerIsAnErrorNotAHang) {
    // A long read time-out: a stream that missed the hang-up would sit here and then fail.
    host.reset();
    host =
        std::make_unique<PosixSerialStream>(pair->a(), anchor_settings(std::chrono::seconds(30)));
    pair->kill();
    EXPECT_THROW(GetParam().use(*host), qelvar_serial::PortGone);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, PtyPairGone,
    testing::Values(GoneCase{"Readline", [](PosixSerialStream& s) { s.readline(); }},
                    GoneCase{"Read", [](PosixSerialStream& s) { s.read(10); }},
                    GoneCase{"Readlines", [](PosixSerialStream& s) { s.readlines(); }},
                    GoneCase{"Write", [](PosixSerialStream& s) { s.write("AT\r"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PtyPair, AWriteThatCannotDrainTimesOut) {
    // Nobody reads the device end, so the pty and socat buffers (some tens of KiB) fill up.
    SerialSettings settings = anchor_settings();
    settings.write_timeout = 200ms;
    device.reset();
    host.reset();
    PosixSerialStream stalled(pair->a(), settings);
    EXPECT_THROW(stalled.write(std::string(4 << 20, 'x')), qelvar_serial::WriteTimeout);
}

TEST_F(PtyPair, UseAfterCloseIsRefused) {
    host->close();
    host->close();
    EXPECT_FALSE(host->is_open());
    EXPECT_EQ(host->port(), pair->a());
    EXPECT_THROW(host->readline(), qelvar_serial::PortNotOpen);
    EXPECT_THROW(host->write("AT\r"), qelvar_serial::PortNotOpen);
}

struct BaudCase {
    int baud_rate;
    std::optional<speed_t> speed;  // none: the rate is refused
    friend void PrintTo(const BaudCase& c, std::ostream* os) { *os << c.baud_rate; }
};

class PtyPairSettings : public PtyPair, public testing::WithParamInterface<BaudCase> {};

TEST_P(PtyPairSettings, PortIsRawEightNoneOneWithFlowControlAtTheBaudRate) {
    host.reset();
    SerialSettings settings = anchor_settings();
    settings.baud_rate = GetParam().baud_rate;
    if (!GetParam().speed) {
        EXPECT_THROW(PosixSerialStream(pair->a(), settings), qelvar_serial::SerialError);
        return;
    }
    PosixSerialStream(pair->a(), settings).close();
    // A pty keeps its settings while socat holds it, so they can be read after the close.
    const int fd = ::open(pair->a().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    ::close(fd);
    EXPECT_EQ(::cfgetispeed(&tio), *GetParam().speed);
    EXPECT_EQ(::cfgetospeed(&tio), *GetParam().speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

INSTANTIATE_TEST_SUITE_P(Rates, PtyPairSettings,
                         testing::Values(BaudCase{9600, B9600}, BaudCase{19200, B19200},
                                         BaudCase{38400, B38400}, BaudCase{57600, B57600},
                                         BaudCase{115200, B115200}, BaudCase{230400, B230400},
                                         BaudCase{460800, B460800}, BaudCase{921600, B921600},
                                         BaudCase{12345, std::nullopt}, BaudCase{0, std::nullopt}),
                         [](const auto& info) {
                             return "Baud" + std::to_string(info.param.baud_rate);
                         });

}  // namespace
