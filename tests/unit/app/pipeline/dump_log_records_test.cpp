// What a run of reports writes into the dump log "df_log.json".
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "app/dump_log.hpp"
#include "app/pipeline/angle_acquisition.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

class DumpLogRecords : public PipelineTest {
  protected:
    void SetUp() override {
        PipelineTest::SetUp();
        file = folder.path() / "df_log.json";
        state.dump_log.open(file.string());
        list = square_anchors();
        state.anchors.replace(list);
    }
    // One report of `tag` at (2, 3) from every anchor.
    void report_round(const std::string& tag) {
        const auto snapshot = state.anchors.snapshot();
        for (std::size_t i = 0; i < kSquare.size(); ++i) {
            const auto line =
                report_line(tag, azimuth_towards(kSquare[i], 2, 3), 0, kSquare[i].bare);
            app::get_angle_from_urc(state, line, list[i].get(), *snapshot);
        }
    }
    app_test::temp_folder folder;
    std::filesystem::path file;
    std::vector<app::anchor_ptr> list;
};

TEST_F(DumpLogRecords, EachResultWritesAnObjectAndAComma) {
    // Counted by the rule of every anchor: one result once every anchor has a median.
    state.coverage.all_anchors = true;
    state.flags.df_logger_on = true;
    report_round("FACE00000001");  // first reports: no medians
    report_round("FACE00000001");  // medians at every anchor; only the last completes the tag
    EXPECT_EQ(result_lists(), 1u);
    state.flags.df_logger_on = false;
    report_round("FACE00000001");  // a result, not logged
    EXPECT_EQ(result_lists(), 5u);
    state.dump_log.flush();

    const auto lines = lines_of(app_test::read_text(file));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], ",");
    const auto object = nlohmann::ordered_json::parse(lines[0]);
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"anchorMac", "beaconId", "rawAngleH", "rawAngleV",
                                        "inputPosAngleAfterBuffersH", "inputPosAngleAfterBuffersV",
                                        "rawButton", "resultPos", "debug_update_angles_thread"}));
    EXPECT_EQ(object["anchorMac"], kSquare[3].mac);
    EXPECT_EQ(object["resultPos"].size(), 1u);
    EXPECT_NEAR(object["resultPos"][0]["x"].get<double>(), 2, 0.1);
    keys.clear();
    for (const auto& item : object["debug_update_angles_thread"].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"beacon_last_updated_ms", "beacon_last_updated_str",
                                              "last_anchor", "last_uudf", "last_urc_dict"}));
    EXPECT_EQ(object["debug_update_angles_thread"]["last_uudf"],
              report_line("FACE00000001", azimuth_towards(kSquare[3], 2, 3), 0, kSquare[3].bare));
}

TEST_F(DumpLogRecords, TextOutsideAsciiIsWrittenAsEscapes) {
    state.flags.df_logger_on = true;
    const std::string tag = "TAG\xc3\xa9\xe2\x82\xac";  // "TAGé€"
    report_round(tag);
    report_round(tag);
    state.flags.df_logger_on = false;
    state.dump_log.flush();
    const auto text = app_test::read_text(file);
    EXPECT_NE(text.find("\"beaconId\":\"TAG\\u00e9\\u20ac\""), std::string::npos) << text;
    for (unsigned char c : text) EXPECT_LT(c, 0x80);
    EXPECT_EQ(nlohmann::ordered_json::parse(lines_of(text)[0])["beaconId"], tag);
}

}  // namespace
