// "reading_threads": the values it takes, what "auto" comes to, and the values refused by name.
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/reading_settings.hpp"
#include "app/pipeline/tag_work.hpp"

namespace {

using nlohmann::ordered_json;

TEST(ReadingThreads, TakesAutoOneOrTwoAndRefusesTheRestByName) {
    const int automatic = std::thread::hardware_concurrency() >= 4 ? 2 : 1;
    struct accepted {
        ordered_json config;
        int in_use;
    };
    const accepted good[] = {
        {ordered_json::object(), 1},  // the default
        {{{"reading_threads", "auto"}}, automatic},
        {{{"reading_threads", 1}}, 1},
        {{{"reading_threads", 2}}, 2},
    };
    for (const auto& c : good) {
        app::pipeline state;
        state.reading_threads = 2;  // overwritten by every accepted value
        app::copy_reading_settings(c.config, state);
        EXPECT_EQ(app::reading_threads_in_use(state), c.in_use) << c.config.dump();
    }
    const ordered_json bad[] = {0, 3, -1, 1.5, "2", "AUTO", nullptr, true};
    for (const auto& value : bad) {
        app::pipeline state;
        try {
            app::copy_reading_settings({{"reading_threads", value}}, state);
            ADD_FAILURE() << "accepted " << value.dump();
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("reading_threads"), std::string::npos);
        }
    }
    ordered_json defaults = ordered_json::object();
    app::add_default_reading_settings(defaults);
    EXPECT_EQ(defaults, (ordered_json{{"reading_threads", 1}}));
}

}  // namespace
