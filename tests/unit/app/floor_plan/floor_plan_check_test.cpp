// check_floor_plan over hand-built anchor lists, and the reading of sizes given as numbers or text.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/floor_plan_check.hpp"
#include "app/pipeline/pipeline.hpp"
#include "test_support.hpp"

namespace {

using nlohmann::ordered_json;

struct placed_anchor {
    std::string mac;
    std::optional<ordered_json> config;  // nothing: unconfigured
};

struct check_case {
    const char* name;
    std::vector<placed_anchor> anchors;
    double size_x;
    double size_y;
    ordered_json expected;  // the entries
};
void PrintTo(const check_case& c, std::ostream* out) {
    *out << c.name;
}

ordered_json at(double x, double y) {
    return {{"x", x}, {"y", y}, {"z", 2.5}, {"azimuthAngle", 0}, {"tiltAngle", 0}};
}

ordered_json entry(const std::string& mac, ordered_json x, ordered_json y,
                   const std::string& message) {
    return {{"com", mac}, {"x", std::move(x)}, {"y", std::move(y)}, {"message", message}};
}

constexpr const char* kMac = "02:F1:A7:0A:0B:0C";
constexpr const char* kOtherMac = "02:F1:A7:0A:0B:0D";

class CheckFloorPlanTest : public testing::TestWithParam<check_case> {
  protected:
    void SetUp() override {
        std::vector<app::anchor_ptr> list;
        for (const auto& anchor : GetParam().anchors) {
            auto record = std::make_shared<app::Anchor>(nullptr, anchor.config);
            record->mac = anchor.mac;
            list.push_back(std::move(record));
        }
        anchors.replace(std::move(list));
    }

    app::anchor_list anchors;
    app_test::log_capture log_{"routes"};
};

TEST_P(CheckFloorPlanTest, ListsEachAnchorOutsideOnceAndLogsIt) {
    const auto& c = GetParam();

    const auto entries = app::check_floor_plan(anchors, c.size_x, c.size_y);

    EXPECT_EQ(entries, c.expected) << entries.dump(1);
    for (const auto& expected : c.expected) {
        EXPECT_EQ(log_.count("WARNING:routes:" + expected.at("message").get<std::string>()), 1)
            << log_.text();
    }
    EXPECT_EQ(log_.text().empty(), c.expected.empty()) << log_.text();
}

INSTANTIATE_TEST_SUITE_P(
    Anchors, CheckFloorPlanTest,
    testing::Values(
        check_case{"NoAnchors", {}, 6, 6, ordered_json::array()},
        check_case{"Inside", {{kMac, at(3, 4)}}, 6, 6, ordered_json::array()},
        check_case{"OnTheEdge", {{kMac, at(6, 6)}}, 6, 6, ordered_json::array()},
        check_case{"NegativeIsNotTested", {{kMac, at(-1, -20)}}, 6, 6, ordered_json::array()},
        check_case{"BeyondX",
                   {{kMac, at(7.5, 2)}},
                   6,
                   6,
                   ordered_json::array({entry(
                       kMac, 7.5, 2.0,
                       "Anchor 02:F1:A7:0A:0B:0C X position 7.50 is outside the floorplan. Max "
                       "position is 6.00")})},
        check_case{"BeyondBothOnlyXIsReported",
                   {{kMac, at(7.5, 9.125)}},
                   6,
                   6,
                   ordered_json::array({entry(
                       kMac, 7.5, 9.125,
                       "Anchor 02:F1:A7:0A:0B:0C X position 7.50 is outside the floorplan. Max "
                       "position is 6.00")})},
        check_case{"BeyondY",
                   {{kMac, at(1, 4.005)}},
                   6,
                   4,
                   ordered_json::array({entry(
                       kMac, 1.0, 4.005,
                       "Anchor 02:F1:A7:0A:0B:0C Y position 4.00 is outside the floorplan. Max "
                       "position is 4.00")})},
        check_case{"Unconfigured",
                   {{kMac, std::nullopt}},
                   6,
                   4.5,
                   ordered_json::array(
                       {entry(kMac, -1, -1,
                              "Anchor 02:F1:A7:0A:0B:0C is not configured. Max position is (6.00, "
                              "4.50)")})},
        // Values kept as the browser sent them: text is read as a number, stored as text.
        check_case{"PositionAsText",
                   {{kMac, ordered_json{{"x", "12.25"}, {"y", "1"}}}},
                   10,
                   10,
                   ordered_json::array(
                       {entry(kMac, "12.25", "1",
                              "Anchor 02:F1:A7:0A:0B:0C X position 12.25 is outside the floorplan. "
                              "Max position is 10.00")})},
        check_case{"ListOrderKept",
                   {{kOtherMac, std::nullopt}, {kMac, at(1, 1)}, {kMac, at(1, 30)}},
                   20,
                   20,
                   {entry(kOtherMac, -1, -1,
                          "Anchor 02:F1:A7:0A:0B:0D is not configured. Max position is (20.00, "
                          "20.00)"),
                    entry(kMac, 1.0, 30.0,
                          "Anchor 02:F1:A7:0A:0B:0C Y position 30.00 is outside the floorplan. "
                          "Max position is 20.00")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckFloorPlan, AConfigurationWithoutAPositionIsAnError) {
    app::anchor_list anchors;
    for (const auto& config : {ordered_json{{"y", 1}}, ordered_json{{"x", "left"}, {"y", 1}},
                               ordered_json{{"x", nullptr}, {"y", 1}}}) {
        SCOPED_TRACE(config.dump());
        auto anchor = std::make_shared<app::Anchor>(nullptr, config);
        anchor->mac = kMac;
        anchors.replace({anchor});
        EXPECT_ANY_THROW(app::check_floor_plan(anchors, 6, 6));
    }
}

struct number_case {
    ordered_json value;
    std::optional<double> expected;  // nothing: refused
};

TEST(RealNumber, TakesNumbersAndDecimalTextOnly) {
    const number_case cases[] = {
        {12, 12.0},
        {12.5, 12.5},
        {"12", 12.0},
        {" 8.25\n", 8.25},
        {"+3", 3.0},
        {"1e2", 100.0},
        {"-0.5", -0.5},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"12 m", std::nullopt},
        {"twelve", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e999", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {ordered_json::array({1}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        if (c.expected) {
            EXPECT_DOUBLE_EQ(app::real_number(c.value, "size"), *c.expected);
        } else {
            EXPECT_THROW(app::real_number(c.value, "size"), std::invalid_argument);
        }
    }
}

}  // namespace
