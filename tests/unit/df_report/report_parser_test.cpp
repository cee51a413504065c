#include <df_report/report_parser.hpp>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <df_report/millis.hpp>
#include <df_report/report_error.hpp>

namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kReceived = 1700000000123;  // 2023-11-14 22:13:20.123

// The line a simulated anchor writes with all twelve fields.
const std::string kExample =
    "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A7010102,,1700000000000,2023-11-14 "
    "22:13:20.000,0.25,0.75";

// The whole record as text: values, types (35.0 is real, 0 is integer) and key order at once.
std::string record_text(std::string_view id, std::string_view rssi, std::string_view angle1,
                        std::string_view angle2, std::string_view anchor, std::string_view user,
                        std::string_view sent, std::string_view act) {
    std::string text = "{\"instanceId\":\"";
    text.append(id).append("\",\"rssi\":").append(rssi);
    text.append(",\"angle1\":").append(angle1).append(",\"angle2\":").append(angle2);
    text.append(",\"rssi2\":-17,\"channel\":37,\"anchor_id\":\"").append(anchor);
    text.append("\",\"user_defined_str\":\"").append(user);
    text.append("\",\"button\":0,\"debug_parse_df_urc\":{").append(sent);
    text.append(",\"timestamp_rcv_utc_ms\":1700000000123");
    text.append(",\"timestamp_rcv_utc_str\":\"2023-11-14 22:13:20.123\",").append(act);
    return text.append("}}");
}

const std::string kSentExample =
    "\"timestamp_sent_utc_ms\":1700000000000,\"timestamp_sent_utc_str\":\"2023-11-14 "
    "22:13:20.000\"";
const std::string kNoSent = "\"timestamp_sent_utc_ms\":-1,\"timestamp_sent_utc_str\":\"\"";
const std::string kActExample = "\"act_x\":0.25,\"act_y\":0.75";
const std::string kNoAct = "\"act_x\":-1.0,\"act_y\":-1.0";

const std::string kExampleRecord = record_text("FACE00000001", "-42", "35.0", "0",
                                               "02:F1:A7:01:01:02", "", kSentExample, kActExample);
const std::string kMinimalRecord =
    record_text("FACE00000001", "-42", "35.0", "0", "02:F1:A7:01:01:02", "", kNoSent, kNoAct);

struct AcceptedLine {
    const char* name;
    std::string line;
    std::string record;
};
void PrintTo(const AcceptedLine& c, std::ostream* os) {
    *os << c.name;
}

class AcceptedLines : public testing::TestWithParam<AcceptedLine> {};

TEST_P(AcceptedLines, GiveTheRecord) {
    const auto record = df_report::parse_df_urc(GetParam().line, kReceived);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->dump(), GetParam().record);
}

const std::string kMinimal = "+UUDF:FACE00000001,-42,35,0,-17,37,\"02F1A7010102\"";

INSTANTIATE_TEST_SUITE_P(
    ParseDfUrc, AcceptedLines,
    testing::Values(
        AcceptedLine{"Example", kExample, kExampleRecord},
        AcceptedLine{"ExampleWithLineEnd", kExample + "\r\n", kExampleRecord},
        AcceptedLine{"LineEndsInsideAndDoubled",
                     "+UUDF:FACE00000001,-4\r\n2,35,0,-17,37,02F1A7010102\r\n\r\n", kMinimalRecord},
        AcceptedLine{"MinimalWithQuotedId", kMinimal, kMinimalRecord},
        AcceptedLine{"MinimalWithLineEnd", kMinimal + "\r\n", kMinimalRecord},
        AcceptedLine{"QuotesAnywhereInTheId",
                     "+UUDF:FACE00000001,-42,35,0,-17,37,0\"2F1A70101\"\"02", kMinimalRecord},
        AcceptedLine{"EmptySentTime", kMinimal + ",,", kMinimalRecord},
        AcceptedLine{"NoiseBeforeTheMarker", "x\x01" + kMinimal, kMinimalRecord},
        AcceptedLine{"FieldsAfterTheTwelfthIgnored", kExample + ",junk,more", kExampleRecord},
        AcceptedLine{"WhiteSpaceAroundNumbers",
                     "+UUDF:FACE00000001,  -42 ,\t35,+0 ,-17, 37\r,02F1A7010102,, "
                     "1700000000000 ,2023-11-14 22:13:20.000, 0.25 ,7.5e-1\t",
                     kExampleRecord},
        AcceptedLine{"LeadingBlankInTagIdKept", "+UUDF: FACE00000001,-42,35,0,-17,37,02F1A7010102",
                     record_text(" FACE00000001", "-42", "35.0", "0", "02:F1:A7:01:01:02", "",
                                 kNoSent, kNoAct)},
        AcceptedLine{"LowerCaseIdKeepsCase", "+UUDF:FACE00000001,-42,35,0,-17,37,02f1a7010b0c",
                     record_text("FACE00000001", "-42", "35.0", "0", "02:f1:a7:01:0b:0c", "",
                                 kNoSent, kNoAct)},
        AcceptedLine{"UserTextAndFoldedAzimuth",
                     "+UUDF:tag:7,-42,150,0,-17,37,02F1A7010102,hello world",
                     record_text("tag:7", "-42", "29.999999999999996", "0", "02:F1:A7:01:01:02",
                                 "hello world", kNoSent, kNoAct)},
        AcceptedLine{"ElevationCorrectsAzimuth", "+UUDF:FACE00000001,-42,60,40,-17,37,02F1A7010102",
                     record_text("FACE00000001", "-42", "90.0", "40", "02:F1:A7:01:01:02", "",
                                 kNoSent, kNoAct)},
        AcceptedLine{
            "SixtyFourBitExtremes",
            "+UUDF:FACE00000001,-9223372036854775808,0,0,-17,37,02F1A7010102,,"
            "9223372036854775807",
            record_text("FACE00000001", "-9223372036854775808", "0.0", "0", "02:F1:A7:01:01:02", "",
                        "\"timestamp_sent_utc_ms\":9223372036854775807,"
                        "\"timestamp_sent_utc_str\":\"\"",
                        kNoAct)}),
    [](const testing::TestParamInfo<AcceptedLine>& info) { return info.param.name; });

struct RejectedLine {
    const char* name;
    std::string line;
    // A report in all but its anchor id (a malformed report, not a line of another kind).
    bool report_shape = false;
};
void PrintTo(const RejectedLine& c, std::ostream* os) {
    *os << c.name;
}

class NotAReport : public testing::TestWithParam<RejectedLine> {};

TEST_P(NotAReport, YieldsNothing) {
    EXPECT_EQ(df_report::parse_df_urc(GetParam().line, kReceived), std::nullopt);
    EXPECT_EQ(df_report::has_report_shape(GetParam().line), GetParam().report_shape);
}

INSTANTIATE_TEST_SUITE_P(
    ParseDfUrc, NotAReport,
    testing::Values(
        RejectedLine{"Empty", ""}, RejectedLine{"NoColon", "+UUDF FACE00000001,-42,35,0,-17,37"},
        RejectedLine{"HeadWithoutFullMarker", "+UUD:FACE00000001,-42,35,0,-17,37,02F1A7010102"},
        RejectedLine{"ColonBeforeMarker", "AT:+UUDF:FACE00000001,-42,35,0,-17,37,02F1A7010102"},
        RejectedLine{"SixFields", "+UUDF:FACE00000001,-42,35,0,-17,37"},
        RejectedLine{"SixFieldsWithLineEnd", "+UUDF:FACE00000001,-42,35,0,-17,37\r\n"},
        RejectedLine{"ElevenCharacterId", "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A701010", true},
        RejectedLine{"ThirteenCharacterId", "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A70101023",
                     true},
        RejectedLine{"IdInMacTextForm", "+UUDF:FACE00000001,-42,35,0,-17,37,02:F1:A7:01:01:02",
                     true},
        RejectedLine{"TwelveOnlyWithQuotes", "+UUDF:FACE00000001,-42,35,0,-17,37,\"02F1A70101\"",
                     true},
        // An anchor id is a MAC address: twelve hexadecimal digits and nothing else.
        RejectedLine{"IdOfLettersBeyondF", "+UUDF:FACE00000001,-42,35,0,-17,37,ZZZZZZZZZZZZ", true},
        RejectedLine{"IdWithOneLetterBeyondF", "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A701010G",
                     true},
        RejectedLine{"IdWithBlank", "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A70101 2", true},
        RejectedLine{"IdWithHexPrefix", "+UUDF:FACE00000001,-42,35,0,-17,37,0x02F1A70101", true},
        RejectedLine{"IdOfTwelveCharactersOutsideAscii",
                     "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A70101\xC3\xA9\x32", true},
        RejectedLine{"IdOfFullWidthDigits",
                     "+UUDF:FACE00000001,-42,35,0,-17,37,"
                     "\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92"
                     "\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92",
                     true},
        // Only CR LF pairs go; a lone line end stays part of the id.
        RejectedLine{"LoneNewlineAfterId", "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A7010102\n",
                     true},
        RejectedLine{"LoneReturnAfterId", "+UUDF:FACE00000001,-42,35,0,-17,37,02F1A7010102\r",
                     true},
        // The shape is checked before any number is converted.
        RejectedLine{"BadNumbersButShortId", "+UUDF:FACE00000001,abc,x,y,z,w,02F1A701", true},
        RejectedLine{"BadNumbersButMadeUpId", "+UUDF:FACE00000001,abc,x,y,z,w,ZZZZZZZZZZZZ", true}),
    [](const testing::TestParamInfo<RejectedLine>& info) { return info.param.name; });

struct BadNumber {
    const char* name;
    std::string line;
    std::size_t field;
    std::string text;
};
void PrintTo(const BadNumber& c, std::ostream* os) {
    *os << c.name;
}

class BadNumbers : public testing::TestWithParam<BadNumber> {};

TEST_P(BadNumbers, ThrowNamingTheField) {
    const BadNumber& bad = GetParam();
    try {
        df_report::parse_df_urc(bad.line, kReceived);
        FAIL() << "no error for " << bad.line;
    } catch (const df_report::ReportFormatError& error) {
        EXPECT_EQ(error.field(), bad.field);
        EXPECT_EQ(error.text(), bad.text);
        EXPECT_NE(std::string(error.what()).find("field " + std::to_string(bad.field)),
                  std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find(bad.text), std::string::npos) << error.what();
    }
}

std::string with_field(std::size_t index, const std::string& value) {
    std::string fields[12] = {"FACE00000001",
                              "-42",
                              "35",
                              "0",
                              "-17",
                              "37",
                              "02F1A7010102",
                              "",
                              "1700000000000",
                              "2023-11-14 22:13:20.000",
                              "0.25",
                              "0.75"};
    fields[index] = value;
    std::string line = "+UUDF:" + fields[0];
    for (std::size_t i = 1; i < 12; ++i) line += "," + fields[i];
    return line;
}

INSTANTIATE_TEST_SUITE_P(
    ParseDfUrc, BadNumbers,
    testing::Values(BadNumber{"TrailingJunk", with_field(1, "12abc"), 1, "12abc"},
                    BadNumber{"EmptyRequired", with_field(1, ""), 1, ""},
                    BadNumber{"BlankRequired", with_field(4, "  "), 4, "  "},
                    BadNumber{"Hexadecimal", with_field(2, "0x10"), 2, "0x10"},
                    BadNumber{"RealAzimuth", with_field(2, "35.5"), 2, "35.5"},
                    BadNumber{"SpaceInsideNumber", with_field(3, "- 5"), 3, "- 5"},
                    BadNumber{"TwoSigns", with_field(3, "+-5"), 3, "+-5"},
                    BadNumber{"DigitSeparator", with_field(5, "1_000"), 5, "1_000"},
                    BadNumber{"BeyondSixtyFourBits", with_field(5, "9223372036854775808"), 5,
                              "9223372036854775808"},
                    BadNumber{"SentTimeText", with_field(8, "abc"), 8, "abc"},
                    BadNumber{"SentTimeReal", with_field(8, "1.5"), 8, "1.5"},
                    BadNumber{"PositionEmpty", with_field(10, ""), 10, ""},
                    BadNumber{"PositionJunk", with_field(10, "0.25m"), 10, "0.25m"},
                    BadNumber{"PositionNan", with_field(11, "nan"), 11, "nan"},
                    BadNumber{"PositionInfinite", with_field(11, "-inf"), 11, "-inf"},
                    BadNumber{"PositionOverflows", with_field(11, "1e999"), 11, "1e999"},
                    BadNumber{"PositionHexFloat", with_field(10, "0x1p3"), 10, "0x1p3"}),
    [](const testing::TestParamInfo<BadNumber>& info) { return info.param.name; });

TEST(ParseDfUrc, StampsTheReceiveTimeFromTheWallClock) {
    const std::int64_t before = df_report::now_ms();
    const auto record = df_report::parse_df_urc(kExample);
    const std::int64_t after = df_report::now_ms();
    ASSERT_TRUE(record.has_value());
    const auto& debug = (*record)["debug_parse_df_urc"];
    const std::int64_t received = debug["timestamp_rcv_utc_ms"].get<std::int64_t>();
    EXPECT_GE(received, before);
    EXPECT_LE(received, after);
    EXPECT_EQ(debug["timestamp_rcv_utc_str"], df_report::ms_text(received));
}

}  // namespace

namespace {

TEST(Report, HoldsTheValuesItsRecordShowsAndWritesALimitAsAWholeNumber) {
    auto parsed = df_report::parse_df_report(kExample, kReceived);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->instance_id, "FACE00000001");
    EXPECT_EQ(parsed->anchor_id, "02:F1:A7:01:01:02");
    EXPECT_EQ(parsed->angle1, 35.0);
    EXPECT_EQ(parsed->timestamp_sent_utc_ms, 1700000000000);
    EXPECT_EQ(parsed->timestamp_rcv_utc_ms, kReceived);
    EXPECT_EQ(parsed->act_y, 0.75);
    EXPECT_EQ(parsed->to_json().dump(), kExampleRecord);

    parsed->angle1 = 30;
    EXPECT_EQ(parsed->to_json()["angle1"].dump(), "30.0");
    parsed->angle1_is_limit = true;
    EXPECT_EQ(parsed->to_json()["angle1"].dump(), "30");
    parsed->angle1 = -60;
    EXPECT_EQ(parsed->to_json()["angle1"].dump(), "-60");
}

}  // namespace
