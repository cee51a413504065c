// Port enumeration over socat links named by AOA_SERIAL_PORTS.
#include <test_support/socat_pair.hpp>

#include <qelvar_serial/comport.hpp>
#include <qelvar_serial/serial_port.hpp>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qelvar_serial::comport::kPortsVariable;
using qelvar_serial::comport::serial_ports;
using test_support::SocatPair;
using test_support::TempDir;

// Sets the variable for one test and puts the previous value back afterwards.
class ScopedPortsVariable {
  public:
    explicit ScopedPortsVariable(const std::string& value) {
        if (const char* old = std::getenv(kPortsVariable)) previous_ = old;
        ::setenv(kPortsVariable, value.c_str(), 1);
    }
    ~ScopedPortsVariable() {
        if (previous_) {
            ::setenv(kPortsVariable, previous_->c_str(), 1);
        } else {
            ::unsetenv(kPortsVariable);
        }
    }

  private:
    std::optional<std::string> previous_;
};

// Two socat pairs, "pair1a/b" and "pair2a/b", and a regular file that also matches the globs.
class SerialPorts : public testing::Test {
  protected:
    void SetUp() override {
        if (!test_support::have_socat()) GTEST_SKIP() << "socat not installed";
        first = std::make_unique<SocatPair>(dir.path(), "pair1");
        second = std::make_unique<SocatPair>(dir.path(), "pair2");
        std::ofstream(dir.path() / "pair9a") << "not a terminal";
    }
    std::string in_dir(const std::string& name) const { return (dir.path() / name).string(); }

    TempDir dir;
    std::unique_ptr<SocatPair> first;
    std::unique_ptr<SocatPair> second;
};

struct PatternCase {
    const char* name;
    std::vector<std::string> patterns;  // joined with ":"
    std::vector<std::string> listed;
    friend void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }
};

class SerialPortsPatterns : public SerialPorts, public testing::WithParamInterface<PatternCase> {};

TEST_P(SerialPortsPatterns, ListsTheTerminalsThatOpenInPatternOrder) {
    std::string joined;
    for (const auto& pattern : GetParam().patterns) {
        joined += (joined.empty() ? "" : ":") + in_dir(pattern);
    }
    ScopedPortsVariable ports(joined);
    std::vector<std::string> expected;
    for (const auto& name : GetParam().listed) expected.push_back(in_dir(name));
    EXPECT_EQ(serial_ports(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Globs, SerialPortsPatterns,
    testing::Values(PatternCase{"AllEnds", {"pair*"}, {"pair1a", "pair1b", "pair2a", "pair2b"}},
                    PatternCase{"OneSidePerPattern", {"pair2a", "pair1a"}, {"pair2a", "pair1a"}},
                    PatternCase{"CharacterClass", {"pair[12]b"}, {"pair1b", "pair2b"}},
                    PatternCase{"OverlappingPatternsListOnce",
                                {"pair1?", "pair*a"},
                                {"pair1a", "pair1b", "pair2a"}},
                    PatternCase{"NoMatch", {"nothing*"}, {}},
                    PatternCase{"EmptyPiecesIgnored", {"", "pair1a", ""}, {"pair1a"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPorts, APortThisProcessHoldsIsNotListed) {
    ScopedPortsVariable ports(in_dir("pair1*"));
    auto held = qelvar_serial::open_serial_port(first->a(), qelvar_serial::SerialSettings{});
    EXPECT_EQ(serial_ports(), std::vector<std::string>{first->b()});
    // Listing must not have disturbed the holder's claim.
    EXPECT_EQ(serial_ports(), std::vector<std::string>{first->b()});
    held->close();
    EXPECT_EQ(serial_ports(), (std::vector<std::string>{first->a(), first->b()}));
}

}  // namespace
