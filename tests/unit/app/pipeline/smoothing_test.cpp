// The positions streamed on "/ws/angles": means over the buffered lists that hold each tag.
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/pipeline/position_smoothing.hpp"

namespace {

struct position {
    std::string tag;
    double x;
};

app::result_list_ptr list_of(const std::vector<position>& records, int marker = 0) {
    app::position_list list;
    for (const auto& p : records) {
        app::position_result record;
        record.beaconId = p.tag;
        record.x = p.x;
        record.y = 2 * p.x;
        record.z = -p.x;
        record.button = marker;
        list.push_back(std::move(record));
    }
    return std::make_shared<const app::position_list>(std::move(list));
}

TEST(Smoothing, MeansOverTheListsThatHoldEachTag) {
    struct Case {
        const char* name;
        std::deque<app::result_list_ptr> lists;
        nlohmann::ordered_json expected_x;  // tag -> x, in the newest list's order
    };
    std::deque<app::result_list_ptr> all_sixteen;
    std::deque<app::result_list_ptr> only_newest;
    for (int i = 1; i <= 16; ++i) {
        all_sixteen.push_back(list_of({{"T", double(i)}}));
        only_newest.push_back(i < 16 ? list_of({{"U", 100}}) : list_of({{"T", 16}, {"U", 100}}));
    }
    const Case cases[] = {
        {"tag in all sixteen lists: plain mean", all_sixteen, {{"T", 8.5}}},
        {"tag only in the newest list: its newest position",
         only_newest,
         {{"T", 16.0}, {"U", 100.0}}},
        {"tag missing from the newest list is not streamed",
         {list_of({{"GONE", 5}, {"T", 1}}), list_of({{"T", 3}})},
         {{"T", 2.0}}},
        {"nothing buffered", {}, nlohmann::ordered_json::object()},
    };
    for (const auto& c : cases) {
        const auto output = app::smooth_positions(c.lists);
        EXPECT_EQ(app::smooth_positions_text(c.lists),
                  output.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
            << c.name;
        ASSERT_EQ(output.size(), c.expected_x.size()) << c.name;
        std::size_t i = 0;
        for (const auto& [tag, x] : c.expected_x.items()) {
            EXPECT_EQ(output[i]["beaconId"], tag) << c.name;
            EXPECT_DOUBLE_EQ(output[i]["x"].get<double>(), x.get<double>()) << c.name;
            EXPECT_DOUBLE_EQ(output[i]["y"].get<double>(), 2 * x.get<double>()) << c.name;
            EXPECT_DOUBLE_EQ(output[i]["z"].get<double>(), -x.get<double>()) << c.name;
            ++i;
        }
    }
}

TEST(Smoothing, OtherKeysComeFromTheNewestListAndTheBufferIsLeftAlone) {
    std::deque<app::result_list_ptr> lists{list_of({{"T", 1}}, 7), list_of({{"T", 3}}, 9)};
    const auto output = app::smooth_positions(lists);
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output[0]["button"], 9);
    EXPECT_EQ((*lists.back())[0].x, 3.0);
}

}  // namespace
