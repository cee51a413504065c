#include <anchorsim/addresses.hpp>

#include <gtest/gtest.h>

namespace {

struct AddressCase {
    int com_number;
    int anchor_number;
    const char* umla[4];
    const char* ubtln;
    const char* serial_number;
};

TEST(Addresses, DeriveFromPortAndAnchorNumber) {
    const AddressCase cases[] = {
        {91,
         1,
         {"02F1A7910102", "02F1A7910100", "02F1A7910101", "02F1A7910103"},
         "910102",
         "429101999"},
        {92,
         2,
         {"02F1A7920202", "02F1A7920200", "02F1A7920201", "02F1A7920203"},
         "920202",
         "429202999"},
        // Single digits are padded; numbers past two digits make longer texts.
        {5,
         3,
         {"02F1A7050302", "02F1A7050300", "02F1A7050301", "02F1A7050303"},
         "050302",
         "420503999"},
        {123,
         10,
         {"02F1A71231002", "02F1A71231000", "02F1A71231001", "02F1A71231003"},
         "1231002",
         "4212310999"},
    };
    for (const auto& c : cases) {
        const auto addresses = anchorsim::make_addresses(c.com_number, c.anchor_number);
        SCOPED_TRACE(c.ubtln);
        EXPECT_EQ(addresses.umla[0], "");
        for (int k = 0; k < 4; ++k) EXPECT_EQ(addresses.umla[k + 1], c.umla[k]);
        EXPECT_EQ(addresses.ubtln, c.ubtln);
        EXPECT_EQ(addresses.serial_number, c.serial_number);
    }
}

TEST(Addresses, TagMacPadsEachNumber) {
    EXPECT_EQ(anchorsim::tag_mac(1), "FACE00000001");
    EXPECT_EQ(anchorsim::tag_mac(42), "FACE00000042");
    EXPECT_EQ(anchorsim::tag_mac(123), "FACE000000123");
}

}  // namespace
