#include <df_report/mac.hpp>

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(MacText, GroupsTwelveCharactersInPairsKeepingCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"02F1A7010102", "02:F1:A7:01:01:02"},
        {"02f1a70a0B0c", "02:f1:a7:0a:0B:0c"},
        {"ab\xC3\xA9\x63\x64\x65\x66\x67\x68\x69jk", "ab:\xC3\xA9\x63:de:fg:hi:jk"},
        // Stray continuation bytes (not UTF-8) stay with the character before them.
        {"0\x87\x87\x32\x46\x31\x41\x37\x30\x31\x30\x31\x30\x32", "0\x87\x87\x32:F1:A7:01:01:02"},
        {"\x87\x30\x32\x46\x31\x41\x37\x30\x31\x30\x31\x30", "\x87\x30:2F:1A:70:10:10"},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(df_report::mac_text(id), text) << id;
}

TEST(MacText, RefusesAnythingButTwelveCharacters) {
    for (const std::string id : {"", "02F1A701010", "02F1A70101023", "02:F1:A7:01:01:02"}) {
        EXPECT_THROW(df_report::mac_text(id), std::invalid_argument) << id;
    }
}

TEST(AnchorId, IsTwelveHexadecimalDigitsOfEitherCase) {
    const std::pair<std::string, bool> cases[] = {
        {"02F1A7010102", true},
        {"02f1a70a0b0c", true},
        {"ABCDEFabcdef", true},
        {"ZZZZZZZZZZZZ", false},
        {"02F1A701010G", false},
        {"02F1A701010", false},
        {"02F1A70101023", false},
        {"02:F1:A7:01:01:02", false},
        {"02F1A70101 2", false},
        {"02F1A70101\xC3\xA9", false},
        {std::string("02F1A7010\0"
                     "02",
                     12),
         false},
        {"", false},
    };
    for (const auto& [id, accepted] : cases) EXPECT_EQ(df_report::is_anchor_id(id), accepted) << id;
}

TEST(NormaliseMac, AcceptsEitherFormOnly) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"02F1A7010102", "02:F1:A7:01:01:02"},
        {"02f1a7010102", "02:f1:a7:01:01:02"},
        {"02:F1:A7:01:01:02", "02:F1:A7:01:01:02"},
        {"02:f1:a7:01:01:02", "02:f1:a7:01:01:02"},
        {"02F1A701010", std::nullopt},
        {"02F1A70101023", std::nullopt},
        {"02:F1:A7:01:0102", std::nullopt},
        {"02-F1-A7-01-01-02", std::nullopt},
        {"02:F1:A7:01:0::02", std::nullopt},
        {"02:F1:A7:01:", std::nullopt},  // 12 characters, but not an id
        {"", std::nullopt},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(df_report::normalise_mac(id), expected) << id;
}

}  // namespace
