#include <anchorsim/ports.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(Ports, PatternSelectsNinetiesButNeitherThePatternNorOtherNines) {
    struct Case {
        const char* name;
        const char* pattern;
        bool used;
    };
    const Case cases[] = {
        {"COM1", "COM9", false},
        {"COM9", "COM9", false},
        {"COM19", "COM9", false},
        {"COM91", "COM9", true},
        {"COM92", "COM9", true},
        {"COM999", "COM9", true},
        {"/dev/ttyS9", "/dev/ttyS9", false},
        {"/dev/ttyS1", "/dev/ttyS9", false},
        {"/dev/ttyS91", "/dev/ttyS9", true},
        {"/dev/ttyUSB9", "/dev/ttyS9", false},
        {"/tmp/x/dev/ttyS91", "/dev/ttyS9", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(anchorsim::port_matches(c.name, c.pattern), c.used) << c.name;
    }
#if defined(__linux__)
    EXPECT_EQ(anchorsim::serial_port_pattern(), "/dev/ttyS9");
#endif
}

TEST(Ports, NumberComesFromTheNameOrItsTrailingDigits) {
    struct Case {
        const char* name;
        int number;
    };
    const Case cases[] = {
        {"COM91", 91},
        {"com92", 92},
        {"/dev/ttyS91", 91},
        {"/dev/tty93", 93},
        // Links of test pairs keep their folder in front of the number.
        {"/tmp/qelvar_serial_Ab1234/dev/ttyS91", 91},
        {"/tmp/run7/dev/ttyS95", 95},
    };
    for (const auto& c : cases) EXPECT_EQ(anchorsim::port_number(c.name), c.number) << c.name;
    for (const char* name : {"/dev/ttyS9a", "COM", "/tmp/dev/ttyS"}) {
        EXPECT_THROW(anchorsim::port_number(name), std::invalid_argument) << name;
    }
}

TEST(Ports, NoPortsMessageListsEveryEnumeratedName) {
    EXPECT_EQ(anchorsim::no_ports_message({}), "No valid comports found in []");
    EXPECT_EQ(anchorsim::no_ports_message({"COM1", "COM3"}),
              "No valid comports found in ['COM1', 'COM3']");
}

}  // namespace
