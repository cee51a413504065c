// The "port" text of POST "/api/udp": decimal digits whose value is a port, leading zeros or not.
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/routes/anchor_routes.hpp"

namespace {

using nlohmann::ordered_json;

struct port_case {
    const char* name;
    ordered_json port;
    std::optional<int> expected;
};
void PrintTo(const port_case& c, std::ostream* out) {
    *out << c.name;
}

const port_case kCases[] = {
    {"Plain", "54444", 54444},
    {"LeadingZero", "054700", 54700},
    {"ManyLeadingZeros", "0000000000000000000001", 1},
    {"Highest", "65535", 65535},
    {"Zero", "0", std::nullopt},
    {"AllZeros", "00000", std::nullopt},
    {"AboveRange", "65536", std::nullopt},
    {"ZeroPaddedAboveRange", "0065536", std::nullopt},
    {"HugeNumber", "99999999999999999999", std::nullopt},
    {"Empty", "", std::nullopt},
    {"Sign", "+54444", std::nullopt},
    {"Negative", "-1", std::nullopt},
    {"Letters", "54a44", std::nullopt},
    {"Blank", " 54444", std::nullopt},
    {"NumberNotText", 54444, std::nullopt},
};

class UdpPortNumber : public testing::TestWithParam<port_case> {};

TEST_P(UdpPortNumber, AcceptsDecimalTextInRange) {
    EXPECT_EQ(app::udp_port_number(GetParam().port), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Ports, UdpPortNumber, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
