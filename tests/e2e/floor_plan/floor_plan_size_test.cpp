// GET and POST "/api/floorplan_size" against the real server, on a floor plan of 1200 x 800
// pixels: sizes that fit the image's aspect ratio are taken and persisted, others are refused,
// and sizes that are no numbers (or zero) give the internal-error answer.
#include <string>

#include <gtest/gtest.h>

#include "upload_support.hpp"

namespace floor_plan_test {
namespace {

struct size_step {
    const char* name;
    std::string body;     // of the POST
    const char* outcome;  // "accepted", "refused" or "error"
    double size_x;        // the size in use afterwards, metres
    double size_y;
    const char* message = "";  // of a refusal
};

// One server for the whole table: each step starts from the state the previous one left.
TEST(FloorPlanSize, TakesFittingSizesAndRefusesTheRest) {
    server_fixture fixture(1200.0, 800.0, image_bytes(1200, 800, "PNG"));
    auto& server = fixture.server();

    const size_step steps[] = {
        {"TooSquare", R"({"floor_plan_size_x": 10, "floor_plan_size_y": 10})", "refused", 1200.0,
         800.0,
         "Floor plan size to 10.0 x 10.0 m with aspect ratio 1.000 does not match image's aspect "
         "ratio 1.500"},
        {"Fitting", R"({"floor_plan_size_x": 12, "floor_plan_size_y": 8})", "accepted", 12.0, 8.0},
        {"DecimalText", R"({"floor_plan_size_x": "24.0", "floor_plan_size_y": " 16"})", "accepted",
         24.0, 16.0},
        {"JustWithinTolerance", R"({"floor_plan_size_x": 15.7, "floor_plan_size_y": 10})",
         "accepted", 15.7, 10.0},
        {"TooSmall", R"({"floor_plan_size_x": 0.06, "floor_plan_size_y": 0.04})", "refused", 15.7,
         10.0,
         "Floor plan size to 0.1 x 0.0 m with aspect ratio 1.500 does not match image's aspect "
         "ratio 1.500"},
        {"ZeroWidth", R"({"floor_plan_size_x": 0, "floor_plan_size_y": 8})", "error", 15.7, 10.0},
        {"ZeroDepth", R"({"floor_plan_size_x": 12, "floor_plan_size_y": 0})", "error", 15.7, 10.0},
        {"NotANumber", R"({"floor_plan_size_x": "twelve", "floor_plan_size_y": 8})", "error", 15.7,
         10.0},
        {"NaNText", R"({"floor_plan_size_x": "nan", "floor_plan_size_y": "nan"})", "error", 15.7,
         10.0},
        {"Boolean", R"({"floor_plan_size_x": true, "floor_plan_size_y": 8})", "error", 15.7, 10.0},
        {"MissingDepth", R"({"floor_plan_size_x": 12})", "error", 15.7, 10.0},
        {"NotJson", "12 x 8", "error", 15.7, 10.0},
    };

    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string config_before = read_file(server.folder() / "config.json");
        const std::string outcome = step.outcome;

        const auto answer = server.post_json("/api/floorplan_size", step.body);

        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto body = answer.json();
        if (outcome == "error") {
            EXPECT_EQ(body.at("success"), false);
            EXPECT_EQ(body.at("reason").get<std::string>().rfind("Internal error: ", 0), 0u)
                << answer.body;
        } else {
            EXPECT_EQ(body.at("success"), outcome == "accepted") << answer.body;
            EXPECT_EQ(body.at("image_size"), nlohmann::json::array({1200, 800}));
            EXPECT_DOUBLE_EQ(body.at("floor_plan_size_x").get<double>(), step.size_x);
            EXPECT_DOUBLE_EQ(body.at("floor_plan_size_y").get<double>(), step.size_y);
        }
        if (outcome == "accepted") {
            EXPECT_DOUBLE_EQ(body.at("floor_plan_scale_factor").get<double>(), 1200 / step.size_x);
            EXPECT_EQ(body.at("anchors_out_of_range"), nlohmann::json::array());
            const auto config = config_of(server);
            EXPECT_DOUBLE_EQ(config.at("floor_plan_size_x").get<double>(), step.size_x);
            EXPECT_DOUBLE_EQ(config.at("floor_plan_size_y").get<double>(), step.size_y);
        } else {
            EXPECT_EQ(read_file(server.folder() / "config.json"), config_before);
        }
        if (outcome == "refused") {
            EXPECT_EQ(body.at("message"), step.message);
            EXPECT_FALSE(body.contains("floor_plan_scale_factor"));
            EXPECT_NE(server.log().find(std::string("WARNING:routes:") + step.message),
                      std::string::npos);
        }

        const auto current = server.get("/api/floorplan_size");
        ASSERT_EQ(current.status, 200);
        const auto size = current.json();
        EXPECT_EQ(size.at("success"), true);
        EXPECT_DOUBLE_EQ(size.at("floor_plan_size_x").get<double>(), step.size_x);
        EXPECT_DOUBLE_EQ(size.at("floor_plan_size_y").get<double>(), step.size_y);
        EXPECT_EQ(size.at("image_size"), nlohmann::json::array({1200, 800}));
        EXPECT_DOUBLE_EQ(size.at("floor_plan_scale_factor").get<double>(), 1200 / step.size_x);
        EXPECT_EQ(size.at("anchors_out_of_range"), nlohmann::json::array());
    }
    EXPECT_NE(server.log().find("ERROR:routes:/api/floorplan_size/ "), std::string::npos);
}

}  // namespace
}  // namespace floor_plan_test
