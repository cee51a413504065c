// The floor-plan API in one process, where the anchor list can be set by hand: which anchors
// GET "/api/configure" answers with, and the out-of-range anchors of the size answers.
#include <stdlib.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/configfile.hpp"
#include "app/logging.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/routes/anchor_routes.hpp"
#include "app/routes/routes.hpp"
#include "app/web_application.hpp"
#include "http_client.hpp"
#include "server_process.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

constexpr const char* kMacs[] = {"02:F1:A7:0A:0B:01", "02:F1:A7:0A:0B:02", "02:F1:A7:0A:0B:03",
                                 "02:F1:A7:0A:0B:04", "02:F1:A7:0A:0B:05"};

ordered_json placed_at(double x, double y) {
    return {{"x", x}, {"y", y}, {"z", 2.5}, {"azimuthAngle", 90}, {"tiltAngle", 0}};
}

// The anchors of the list: one configuration (or nothing) per anchor, MACs from kMacs.
void set_anchors(app::anchor_list& anchors,
                 const std::vector<std::optional<ordered_json>>& configs) {
    std::vector<app::anchor_ptr> list;
    for (std::size_t i = 0; i < configs.size(); ++i) {
        auto anchor = std::make_shared<app::Anchor>(nullptr, configs[i]);
        anchor->mac = kMacs[i];
        list.push_back(std::move(anchor));
    }
    anchors.replace(std::move(list));
}

// A web application with the floor-plan API on a free port, in a folder of its own that is also
// the working folder (where the saved anchor configuration would be); no serial ports to probe.
class FloorPlanApiTest : public testing::Test {
  protected:
    void SetUp() override {
        ::setenv("AOA_SERIAL_PORTS", (folder_.path() / "no-such-port-*").c_str(), 1);
        app_test::write_text(folder_.path() / "index.html", "<html></html>");
        fs::create_directories(folder_.path() / "floor_plans");
        const fs::path plan = folder_.path() / "floor_plans" / "plan.png";
        app_test::write_image(plan, 600, 600, "PNG");

        app::appconfig config;
        config.floorplan_image_size = {600, 600};
        config.floor_plan_size_x = 6.0;
        config.floor_plan_size_y = 6.0;
        config.floor_plans = (folder_.path() / "floor_plans").string();
        config.config_file_name = (folder_.path() / "config.json").string();
        config.current_floor_plan = plan.string();
        config.config = app::get_default_config();
        config.config["current_floor_plan"] = plan.string();
        config.config["floor_plan_size_x"] = 6.0;
        config.config["floor_plan_size_y"] = 6.0;
        config.static_folder = folder_.path().string();
        web_.emplace(std::move(config), e2e::free_port(), "test-key");
        app::register_floor_plan_api_routes(*web_);
        app::register_anchor_routes(*web_);

        std::promise<void> listening;
        auto listening_future = listening.get_future();
        web_->on_listening([&listening] { listening.set_value(); });
        io_thread_ = std::thread([this] { web_->run(); });
        ASSERT_EQ(listening_future.wait_for(20s), std::future_status::ready);
    }

    void TearDown() override {
        web_->stop();
        io_thread_.join();
        web_.reset();
        ::unsetenv("AOA_SERIAL_PORTS");
    }

    e2e::http_response get(const std::string& path) { return e2e::get(web_->port(), path); }

    app_test::temp_folder folder_;
    app_test::working_folder working_{folder_.path()};
    app_test::log_capture log_{"routes"};
    std::optional<app::web_application> web_;
    std::thread io_thread_;
};

struct configure_case {
    const char* name;
    std::vector<std::optional<ordered_json>> configs;
    bool from_memory;
};

TEST_F(FloorPlanApiTest, ConfigureAnswersFromMemoryOnlyWithFourConfiguredAnchorsFirst) {
    const configure_case cases[] = {
        {"FourConfigured",
         {placed_at(0, 0), placed_at(6, 0), placed_at(6, 6), placed_at(0, 6)},
         true},
        {"FifthUnconfigured",
         {placed_at(0, 0), placed_at(6, 0), placed_at(6, 6), placed_at(0, 6), std::nullopt},
         true},
        {"ThirdUnconfigured",
         {placed_at(0, 0), placed_at(6, 0), std::nullopt, placed_at(0, 6), placed_at(3, 3)},
         false},
        {"ThreeConfigured", {placed_at(0, 0), placed_at(6, 0), placed_at(6, 6)}, false},
        {"None", {}, false},
    };
    // A saved file that restores nothing: answering from memory must not read it.
    app_test::write_text(folder_.path() / "anchor_config.txt", "not a saved configuration");

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_anchors(web_->pipeline().anchors, c.configs);
        const std::string fallback = "INFO:routes:api/configureFalling back to scan anchors";
        const int fallbacks_before = log_.count(fallback);

        const auto answer = get("/api/configure");
        // The worker logged under the sink's lock; taking it makes those lines visible here.
        app::console_logger("routes")->flush();

        EXPECT_EQ(log_.count(fallback) - fallbacks_before, c.from_memory ? 0 : 1) << log_.text();
        for (const auto& config : c.configs) {
            EXPECT_GE(log_.count("INFO:routes:/api/configure/: " +
                                 (config ? config->dump() : std::string("null"))),
                      1);
        }
        if (!c.from_memory) continue;
        ASSERT_EQ(answer.status, 200) << answer.body;
        auto expected = nlohmann::json::array();
        for (std::size_t i = 0; i < c.configs.size(); ++i) {
            expected.push_back(
                {{"com", ""},
                 {"config", c.configs[i] ? nlohmann::json::parse(c.configs[i]->dump())
                                         : nlohmann::json(nullptr)},
                 {"mac", kMacs[i]}});
        }
        EXPECT_EQ(answer.json(), (nlohmann::json{{"anchors", expected}, {"success", true}}));
    }
}

TEST_F(FloorPlanApiTest, SizeAnswersListTheAnchorsOutsideTheSizeInUse) {
    set_anchors(web_->pipeline().anchors, {placed_at(7.5, 1), std::nullopt, placed_at(2, 2)});

    const auto size = get("/api/floorplan_size").json();
    ASSERT_EQ(size.at("success"), true) << size.dump();
    EXPECT_EQ(size.at("anchors_out_of_range"), nlohmann::json::parse(R"json([
        {"com": "02:F1:A7:0A:0B:01", "x": 7.5, "y": 1.0, "message":
         "Anchor 02:F1:A7:0A:0B:01 X position 7.50 is outside the floorplan. Max position is 6.00"},
        {"com": "02:F1:A7:0A:0B:02", "x": -1, "y": -1, "message":
         "Anchor 02:F1:A7:0A:0B:02 is not configured. Max position is (6.00, 6.00)"}])json"));

    // A larger size leaves only the unconfigured anchor out.
    const auto larger = e2e::post_json(web_->port(), "/api/floorplan_size",
                                       R"({"floor_plan_size_x": 8, "floor_plan_size_y": 8.2})")
                            .json();
    ASSERT_EQ(larger.at("success"), true) << larger.dump();
    ASSERT_EQ(larger.at("anchors_out_of_range").size(), 1u);
    EXPECT_EQ(larger.at("anchors_out_of_range")[0].at("message"),
              "Anchor 02:F1:A7:0A:0B:02 is not configured. Max position is (8.00, 8.20)");
    const auto saved = nlohmann::json::parse(app_test::read_text(folder_.path() / "config.json"));
    EXPECT_EQ(saved.at("floor_plan_size_y"), 8.2);
}

// An anchor whose MAC text is no UTF-8 cannot be written as JSON: each endpoint that shows the
// anchors answers with a JSON error instead of closing the connection without an answer.
TEST_F(FloorPlanApiTest, AnswersWithTextThatIsNotUtf8BecomeJsonErrors) {
    std::vector<app::anchor_ptr> list;
    for (int i = 0; i < 5; ++i) {
        auto anchor = std::make_shared<app::Anchor>(
            nullptr, i < 4 ? std::optional<ordered_json>(placed_at(i % 2 * 6.0, i / 2 * 6.0))
                           : std::nullopt);
        anchor->mac = i < 4 ? kMacs[i] : "02:F1:A7:0A:0B:\xff\xfe";
        list.push_back(std::move(anchor));
    }
    web_->pipeline().anchors.replace(std::move(list));

    const fs::path image = folder_.path() / "upload.png";
    app_test::write_image(image, 600, 600, "PNG");
    const std::string upload =
        "--b\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"upload.png\"\r\nContent-Type: image/png\r\n\r\n" +
        app_test::read_text(image) + "\r\n--b--\r\n";
    const e2e::http_request requests[] = {
        {"GET", "/api/anchors", "", {}},
        {"GET", "/api/configure", "", {}},
        {"GET", "/api/floorplan_size", "", {}},
        {"PUT", "/api/floorplan", upload, {"Content-Type: multipart/form-data; boundary=b"}},
    };
    for (const auto& request : requests) {
        SCOPED_TRACE(request.method + " " + request.path);
        const auto answer = e2e::send(web_->port(), request);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.header("content-type"), "application/json");
        EXPECT_EQ(answer.json(),
                  nlohmann::json({{"success", false},
                                  {"message", std::string(app::kUnwritableAnswerMessage)}}));
    }
    EXPECT_EQ(get("/api/floorplan_size").status, 500);
}

}  // namespace
