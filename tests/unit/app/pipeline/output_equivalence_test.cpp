// The fast paths of the pipeline give exactly what the plain computations give: the median
// against sorting, the calculation pass against engine inputs built one by one, and the written
// JSON texts against dumping the whole JSON value.
#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <lsq_locator/lsq_locator.hpp>

#include "../test_support.hpp"
#include "app/dump_log.hpp"
#include "app/pipeline/angle_acquisition.hpp"
#include "app/pipeline/beacon_angles.hpp"
#include "app/pipeline/calculation.hpp"
#include "pipeline_fixture.hpp"

namespace {

using namespace pipeline_test;

std::string dumped(const nlohmann::ordered_json& value, bool ensure_ascii) {
    return value.dump(-1, ' ', ensure_ascii, nlohmann::ordered_json::error_handler_t::replace);
}

// ---- median ---------------------------------------------------------------------------------

double sorted_median(std::vector<double> values) {
    for (double& value : values) value = std::trunc(value);
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct RandomBuffers {
    const char* name;
    double lo, hi;       // range of the angles
    bool whole_degrees;  // only whole values (many repeats)
};

class MedianAgainstSorting : public ::testing::TestWithParam<RandomBuffers> {};

TEST_P(MedianAgainstSorting, EqualsTheSortedMiddleForEveryBufferSize) {
    const auto& c = GetParam();
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> angle(c.lo, c.hi);
    // The pre-buffer holds one record more than its capacity while the medians are taken.
    for (std::size_t size = 1; size <= app::num_beacon_angles_pre_buf + 1; ++size) {
        for (int round = 0; round < 50; ++round) {
            std::deque<app::report_angles> records;
            std::vector<double> h, v;
            for (std::size_t i = 0; i < size; ++i) {
                double a1 = angle(random), a2 = angle(random);
                if (c.whole_degrees) a1 = std::round(a1), a2 = std::round(a2);
                records.push_back({a1, a2, 0});
                h.push_back(a1);
                v.push_back(a2);
            }
            ASSERT_EQ(app::get_median_from_buffer(records, app::angle_key::angle1),
                      sorted_median(h))
                << "size " << size;
            ASSERT_EQ(app::get_median_from_buffer(records, app::angle_key::angle2),
                      sorted_median(v))
                << "size " << size;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, MedianAgainstSorting,
                         ::testing::Values(RandomBuffers{"WideFractional", -90, 90, false},
                                           RandomBuffers{"AroundZero", -1.5, 1.5, false},
                                           RandomBuffers{"FewWholeValues", -3, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- calculation pass -----------------------------------------------------------------------

// The pass computed the plain way: every tag's inputs built by the PosAnchor constructor.
struct expected_record {
    std::string tag;
    std::array<double, 3> xyz;
};

std::vector<expected_record> plain_pass(const std::vector<app::anchor_ptr>& anchors,
                                        app::tag_buffers& buffers) {
    std::vector<std::string> tags;
    for (const auto& anchor : anchors) {
        for (const auto& beacon : buffers.of(*anchor).beacons) {
            if (std::find(tags.begin(), tags.end(), beacon.beacon_id) == tags.end())
                tags.push_back(beacon.beacon_id);
        }
    }
    std::vector<expected_record> expected;
    for (const auto& tag : tags) {
        std::vector<lsq_locator::PosAnchor> inputs;
        std::size_t seen_by = 0;
        for (const auto& anchor : anchors) {
            const auto index = app::find_beacon_index_for_anchor(buffers.of(*anchor), tag);
            if (!index || buffers.of(*anchor).beacons[*index].beacon_angles.empty()) continue;
            ++seen_by;
            const auto config = anchor->config();
            if (!config) continue;
            double h = 0, v = 0;
            const auto& medians = buffers.of(*anchor).beacons[*index].beacon_angles;
            for (const auto& m : medians) h += m.medianH, v += m.medianV;
            h /= static_cast<double>(medians.size());
            v /= static_cast<double>(medians.size());
            inputs.emplace_back((*config)["x"].get<double>(), (*config)["y"].get<double>(),
                                (*config)["z"].get<double>(), 1,
                                std::vector<double>{(*config)["azimuthAngle"].get<double>(),
                                                    -(*config)["tiltAngle"].get<double>()},
                                std::vector<std::string>{"z", "y"}, -h, 90 - v);
        }
        if (seen_by != anchors.size() || inputs.empty()) continue;
        expected.push_back({tag, lsq_locator::ls_algo_3d_v2(inputs)});
    }
    return expected;
}

struct PassCase {
    const char* name;
    std::vector<std::vector<std::string>> tags_per_anchor;  // each anchor's tags, in report order
    bool fourth_unconfigured;
    bool tilted;
};

class PassAgainstPlainInputs : public PipelineTest,
                               public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassAgainstPlainInputs, SameTagsInTheSameOrderAtTheSamePositions) {
    const auto& c = GetParam();
    auto list = square_anchors();
    if (c.tilted) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            list[i]->set_config(pose(kSquare[i].x, kSquare[i].y, kSquare[i].azimuth,
                                     5.0 * static_cast<double>(i + 1), 2.5));
        }
    }
    if (c.fourth_unconfigured) list[3]->set_config(std::nullopt);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> angle(-40, 40);
    for (std::size_t i = 0; i < list.size(); ++i) {
        for (const auto& tag : c.tags_per_anchor[i]) {
            app::BeaconAngles beacon;
            beacon.beacon_id = tag;
            const int medians = 1 + (angle(random) + 40) % 8;
            for (int m = 0; m < medians; ++m)
                beacon.beacon_angles.push_back(
                    {static_cast<double>(angle(random)), angle(random) / 4.0, 0, {}});
            state.tags.of(*list[i]).beacons.push_back(std::move(beacon));
        }
    }
    const auto expected = plain_pass(list, state.tags);
    const auto result =
        app::calculate_coordinates(list, state.tags, std::shared_ptr<const app::report_debug>());
    ASSERT_EQ(result.size(), expected.size());
    for (std::size_t k = 0; k < result.size(); ++k) {
        EXPECT_EQ(result[k].beaconId, expected[k].tag);
        EXPECT_EQ(result[k].x, expected[k].xyz[0]) << expected[k].tag;
        EXPECT_EQ(result[k].y, expected[k].xyz[1]) << expected[k].tag;
        EXPECT_EQ(result[k].z, expected[k].xyz[2]) << expected[k].tag;
        EXPECT_EQ(result[k].anglesH.size(), c.fourth_unconfigured ? 3u : 4u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, PassAgainstPlainInputs,
    ::testing::Values(PassCase{"SameOrderEverywhere",
                               {{"A", "B", "C"}, {"A", "B", "C"}, {"A", "B", "C"}, {"A", "B", "C"}},
                               false,
                               false},
                      PassCase{"ShuffledOrders",
                               {{"C", "A", "B"}, {"B", "C", "A"}, {"A", "B", "C"}, {"C", "B", "A"}},
                               false,
                               true},
                      PassCase{"TagsFirstHeardByLaterAnchors",
                               {{"A"}, {"B", "A"}, {"C", "A", "B"}, {"B", "C", "A", "D"}},
                               false,
                               false},
                      PassCase{"MissingAtOneAnchor",
                               {{"A", "B", "C"}, {"A", "C"}, {"A", "B", "C"}, {"B", "A", "C"}},
                               false,
                               true},
                      PassCase{"UnconfiguredAnchorStillCounts",
                               {{"A", "B"}, {"B", "A"}, {"A", "B"}, {"A"}},
                               true,
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- written texts --------------------------------------------------------------------------

app::position_result text_record(const std::string& tag, double x,
                                 std::shared_ptr<const app::report_debug> debug) {
    app::position_result record;
    record.beaconId = tag;
    record.x = x;
    record.y = -0.0;
    record.z = 1e-05;
    record.orvanex = 1.0;
    const auto mac = std::make_shared<const std::string>("02:F1:A7:91:01:02");
    record.anglesH = {{mac, 12.5, 45}, {mac, -3.0, "45"}};
    record.anglesV = {{mac, 0.1, 0}, {mac, 30.0, nlohmann::ordered_json()}};
    record.button = -1;
    record.lat = 52.123456789;
    record.lon = -0.5;
    record.timestamp_cc_utc_ms = 1700000000123;
    record.param_debug = std::move(debug);
    return record;
}

struct TextCase {
    const char* name;
    std::vector<std::string> tags;
    std::vector<int> debug_of_record;  // index into the case's debug records, -1 for none
};

class ListTextAgainstDump : public ::testing::TestWithParam<TextCase> {};

TEST_P(ListTextAgainstDump, SameTextWithAndWithoutAsciiEscapes) {
    const auto& c = GetParam();
    app::report_debug first;
    first.beacon_last_updated_ms = 1700000000000;
    first.last_anchor = "02:F1:A7:01:01:02";
    first.last_uudf = "+UUDF:T\xc3\xa9,-42,35,0,-17,37,02F1A7010102,\xff\r\n";
    first.last_urc_dict.instance_id = "T\xc3\xa9";
    first.last_urc_dict.angle1 = 29.999999999999996;
    first.last_urc_dict.user_defined_str = "\xff";
    app::report_debug second;
    second.last_uudf = "\xe2\x82\xac";
    second.last_urc_dict.angle1 = 60;
    second.last_urc_dict.angle1_is_limit = true;
    second.last_urc_dict.act_x = 1e-05;
    const std::vector<std::shared_ptr<const app::report_debug>> debugs = {
        std::make_shared<const app::report_debug>(first),
        std::make_shared<const app::report_debug>(second),
    };
    app::position_list list;
    for (std::size_t i = 0; i < c.tags.size(); ++i) {
        const int d = c.debug_of_record[i];
        list.push_back(text_record(c.tags[i], 0.1 * static_cast<double>(i),
                                   d < 0 ? nullptr : debugs[static_cast<std::size_t>(d)]));
    }
    for (bool ensure_ascii : {true, false}) {
        EXPECT_EQ(app::to_json_text(list, ensure_ascii), dumped(app::to_json(list), ensure_ascii))
            << "ensure_ascii " << ensure_ascii;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListTextAgainstDump,
    ::testing::Values(TextCase{"Empty", {}, {}}, TextCase{"OneWithoutDebug", {"FACE1"}, {-1}},
                      TextCase{"SharedDebug", {"FACE1", "FACE2", "FACE3"}, {0, 0, 0}},
                      TextCase{"DebugsChangeAndReturn", {"A", "B", "C", "D"}, {0, 1, -1, 0}},
                      TextCase{"TextOutsideAscii", {"TAG\xc3\xa9\xe2\x82\xac", "BAD\xfe"}, {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

class DumpLogText : public PipelineTest {
  protected:
    void SetUp() override {
        PipelineTest::SetUp();
        file = folder.path() / "df_log.json";
        state.dump_log.open(file.string());
        list = square_anchors();
        state.anchors.replace(list);
    }
    app_test::temp_folder folder;
    std::filesystem::path file;
    std::vector<app::anchor_ptr> list;
};

TEST_F(DumpLogText, EachObjectIsTheCompactDumpOfItsOwnValue) {
    // Counted by the rule of every anchor: a tag is solved once every anchor has a median.
    state.coverage.all_anchors = true;
    state.flags.df_logger_on = true;
    const auto snapshot = state.anchors.snapshot();
    const std::vector<std::string> tags = {"FACE00000001", "FACE\xc3\xa9", "FACE00000003"};
    for (int round = 0; round < 3; ++round) {
        for (std::size_t t = 0; t < tags.size(); ++t) {
            for (std::size_t i = 0; i < kSquare.size(); ++i) {
                const double x = 1.5 + static_cast<double>(t), y = 2 + 0.5 * round;
                app::get_angle_from_urc(
                    state,
                    report_line(tags[t], azimuth_towards(kSquare[i], x, y), round, kSquare[i].bare),
                    list[i].get(), *snapshot);
            }
        }
    }
    state.flags.df_logger_on = false;
    state.dump_log.flush();

    std::istringstream in(app_test::read_text(file));
    std::size_t objects = 0;
    std::size_t largest_result = 0;
    for (std::string line; std::getline(in, line);) {
        if (line == "," || line == "[") continue;
        ++objects;
        const auto object = nlohmann::ordered_json::parse(line);
        EXPECT_EQ(line, dumped(object, true));
        // A record carries the debug record of the pass that solved it: the report's own tag
        // is solved by this pass, every other tag was last solved by one of its own reports.
        for (const auto& record : object["resultPos"]) {
            const auto& param_debug = record["debug_calculate_coordinates"]["param_debug"];
            if (record["beaconId"] == object["beaconId"]) {
                EXPECT_EQ(param_debug, object["debug_update_angles_thread"]);
            } else {
                EXPECT_EQ(param_debug["last_urc_dict"]["instanceId"], record["beaconId"]);
            }
        }
        largest_result = std::max(largest_result, object["resultPos"].size());
    }
    // The first tag completes at the last anchor of the second round; every later report solves.
    EXPECT_EQ(objects, 1 + (2 * tags.size() - 1) * kSquare.size());
    EXPECT_EQ(largest_result, tags.size());
}

}  // namespace
